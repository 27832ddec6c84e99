#!/usr/bin/env bash
# Names that a shell, a line file or a terminal could take apart: line feeds, quotes, $(...),
# backquotes, a leading dash, bytes that are no UTF-8, 255-byte names and a path near 4095
# bytes, in a git repository. Through indexing, search, preview, Ctrl-X, Ctrl-Y, Ctrl-B,
# Ctrl-K, Ctrl-S, the status letters and Ctrl-D no byte of a path or a file changes, nothing
# runs that was not typed, and the screen keeps to its rows.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
. "$(dirname "$0")/lib_robust.sh" || exit 1
export LC_ALL=C.UTF-8   # columns of the captured screen are counted in characters
kyv_setup
W=${T:?}/work
REAL_GIT=$(command -v git) || { echo "git not installed: skipped"; pass; }
g() { "$REAL_GIT" -C "$W" -c user.name=t -c user.email=t@t -c init.defaultBranch=main "$@" >/dev/null; }

# FRAGMENT|NAME: every fragment is a unique ASCII piece of its name.
long255="lnfrag_$(printf 'y%.0s' $(seq 244)).txt"
ENTRIES=(
  "nlfrag|nlfrag_a"$'\n'"b.txt"
  "sqfrag|sqfrag_it's.txt"
  "dqfrag|dqfrag_\"say\".txt"
  "dlfrag|\$(touch CANARY)_dlfrag.txt"
  "bqfrag|\`touch CANARY2\`_bqfrag.txt"
  "dashfrag|-dashfrag.txt"
  "hbfrag|hbfrag_"$'\x80\xff\xc3\x28\xfe'".txt"
  "lnfrag|$long255"
)
# A path of 4090 bytes from /: directories of 250 bytes, one shorter one, and the file.
deep=$W
while (( ${#deep} + 251 + 1 + 10 <= 4090 )); do deep+="/$(printf 'd%.0s' $(seq 250))"; done
rest=$(( 4090 - ${#deep} - 1 - 10 - 1 ))
deep+="/$(printf 'e%.0s' $(seq "$rest"))"
mkdir -p "$deep"
deep+="/dpfrag.txt"
[ "${#deep}" = 4090 ] || fail "the deep path is ${#deep} bytes"
ENTRIES+=("dpfrag|${deep#"$W"/}")

# Every file holds its fragment as its first line, then text a shell or a terminal would take
# apart: tabs, a carriage return, bytes that are no UTF-8, a $(...) and backquotes.
for e in "${ENTRIES[@]}"; do
  frag=${e%%|*} name=${e#*|}
  printf 'content-of-%s\n\tx\t\t\t\t\t\t\t\t\t\tz\r\x80\xff $(touch CANARY3) `touch CANARY4` %s\n' \
    "$frag" "$(printf '\x81%.0s' $(seq 70))" > "$W/$name" || fail "cannot make $name"
done
# A directory whose listing holds such names.
mkdir "$W/hdirfrag"
touch "$W/hdirfrag/a"$'\n'"b" "$W/hdirfrag/${long255//lnfrag/ldlong}" "$W/hdirfrag/"$'\x80\xff\t\t\t\t\t\t\t\tz'

# The repository: two names committed (one then modified), the rest untracked.
g init
g add -- "./sqfrag_it's.txt" "./nlfrag_a"$'\n'"b.txt"
g commit -q -m base
printf 'changed\n' >> "$W/nlfrag_a"$'\n'"b.txt"
expected_count=$(tree_listing "$W" | tr -cd '\0' | wc -c)
expected_count=$(( expected_count - 1 ))   # "." itself is no entry

# A git that holds the status phase until released, so the final count can be read.
cat > "$T/bin/git" <<GIT
#!/bin/sh
while [ ! -e "$T/release" ]; do sleep 0.05; done
exec "$REAL_GIT" "\$@"
GIT
chmod +x "$T/bin/git"
stand_in xclip stdin

kyv_start 120 30
wait_for "(indexing... $expected_count files)" 20
check_frame preview
touch "$T/release"
wait_indexed 30
check_frame preview

# Status letters: committed and modified M, committed and unchanged blank, the rest ?.
for e in "${ENTRIES[@]}"; do
  frag=${e%%|*}
  only_match "$frag"
  case $frag in nlfrag) want=M ;; sqfrag) want=" " ;; *) want="?" ;; esac
  wait_row 1 "^${want/\?/\\?}" 10
done

# The directory's preview lists its hostile children inside the panel.
clear_query
type_text "hdirfrag"
wait_highlight "./hdirfrag"
wait_for "[Directory]"
check_frame preview

# bookmarks_hold TEXT: sets got to the bookmarks file (with a "." after it); true when it is TEXT.
bookmarks_hold() { got=$(cat "$T/home/.kyv_bookmarks" 2>/dev/null; echo .); [ "${got%.}" = "$1" ]; }
# backup_made: sets backup to the backup of $base in $dir; true when there is one.
backup_made() {
  backup=$(cd -- "$dir" && for b in ".$stem"_*.txt.bak; do [ -e "$b" ] && printf '%s' "$b"; done)
  [ -n "$backup" ]
}

n=0
for e in "${ENTRIES[@]}"; do
  frag=${e%%|*} name=${e#*|}
  n=$(( n + 1 ))
  only_match "$frag"
  wait_row 2 "content-of-$frag" 10
  check_frame preview

  # Ctrl-X: the absolute path; Ctrl-Y: the file's bytes.
  forget_call xclip
  keys C-x
  wait_call xclip
  printf '%s' "$W/$name" | cmp -s - "$T/calls/xclip.stdin" || fail "$frag: Ctrl-X gave $(od -c "$T/calls/xclip.stdin" | head -3)"
  [ "$(cat "$T/calls/xclip.args")" = $'-selection\nclipboard' ] || fail "$frag: xclip got $(cat "$T/calls/xclip.args")"
  forget_call xclip
  keys C-y
  wait_call xclip
  cmp -s "$W/$name" "$T/calls/xclip.stdin" || fail "$frag: Ctrl-Y changed the file's bytes"

  # Ctrl-K: the command gets the path as one word, byte for byte.
  rm -f "$T/out"
  keys C-k
  wait_for "Command:"
  type_text "printf %s > $T/out"
  keys Enter
  wait_for "Press any key to continue..."
  printf '%s' "./$name" | cmp -s - "$T/out" || fail "$frag: the command got $(od -c "$T/out" | head -3)"
  keys x
  wait_row 0 "Search: $frag\$"
  check_frame preview

  # Ctrl-S: the resolved path, byte for byte, as one more line of the bookmarks file. A path
  # with a line feed would come back as two paths: it is not bookmarked, and nothing is written.
  before=$(cat "$T/home/.kyv_bookmarks" 2>/dev/null; echo .)
  keys C-s
  if [[ $name == *$'\n'* ]]; then
    want=${before%.}
    settle
    bookmarks_hold "$want" || fail "$frag: bookmarks file holds $(od -c "$T/home/.kyv_bookmarks" | tail -5)"
    [[ $(row 1) != ?\** ]] || fail "$frag: a line-feed name shows as bookmarked"
  else
    want="${before%.}$W/$name"$'\n'
    poll_until 10 bookmarks_hold "$want"
    [ "${got%.}" = "$want" ] || fail "$frag: bookmarks file holds $(od -c "$T/home/.kyv_bookmarks" | tail -5)"
    wait_row 1 '^.\*' 10
  fi

  # Ctrl-B through the real cp: a copy with the same bytes beside the file. The 255-byte name
  # has no room for a longer backup name: nothing is made, and nothing else either.
  dir=$W
  [[ $name == */* ]] && dir=$W/${name%/*}
  before_dir=$(ls -A -- "$dir" | od -c)
  keys C-b
  if [ "$frag" = lnfrag ]; then
    settle
    [ "$(ls -A -- "$dir" | od -c)" = "$before_dir" ] || fail "lnfrag: Ctrl-B changed the directory"
    continue
  fi
  # Looked for from inside the directory: beside the deep file the backup's absolute name
  # is longer than a path may be.
  base=${name##*/}
  stem=${base%.txt}
  backup=""
  poll_until 10 backup_made
  [ -n "$backup" ] || fail "$frag: no backup made"
  (cd -- "$dir" && cmp -s -- "$base" "$backup") || fail "$frag: the backup differs from the file"
  (cd -- "$dir" && rm -f -- "$backup")
done
check_frame preview

# Ctrl-D, answered y: exactly that entry is gone, with every byte of its name.
for e in "${ENTRIES[@]}"; do
  frag=${e%%|*} name=${e#*|}
  only_match "$frag"
  want=$(tree_listing "$W" | while IFS= read -r -d '' p; do
           [ "$p" = "./$name" ] || printf '%s\0' "$p"; done | od -c)
  keys C-d
  wait_for "(y/n)"
  check_frame dialog
  keys y
  wait_no_file "$W/$name"
  got=$(tree_listing "$W" | od -c)
  [ "$got" = "$want" ] || fail "$frag: Ctrl-D removed more or less than its entry"
  wait_gone "(y/n)"
  wait_indexed 30
  [ "$(list_paths | wc -l)" = 0 ] || fail "$frag: the deleted entry is still listed"
  check_frame preview
done

# The bookmarks come back from the file on the next start, one line for every name but the
# one with a line feed, each read as written.
quit_kyv
check_terminal_restored
tmux -L "$SOCK" kill-server
[ "$(grep -c "^$W/" "$T/home/.kyv_bookmarks")" = "$(( ${#ENTRIES[@]} - 1 ))" ] || fail "bookmark lines: $(cat "$T/home/.kyv_bookmarks")"
! grep -q 'nlfrag' "$T/home/.kyv_bookmarks" || fail "the line-feed name was saved"
printf 'x\n' > "$W/kept.txt"
kyv_start 120 30
wait_indexed 30
keys C-f
wait_for "[*] Search:"
clear_query
wait_paths "" 10
keys C-f
wait_gone "[*] Search:"
only_match "kept"
keys C-s
wait_row 1 '^.\*'
keys C-f
wait_paths "./kept.txt" 10
check_frame preview
quit_kyv

# Nothing ran that was not typed.
canaries=$(find "$T" -name 'CANARY*'; ls -d /CANARY* 2>/dev/null)
[ -z "$canaries" ] || fail "a part of a name or a file ran as a command: $canaries"
pass
