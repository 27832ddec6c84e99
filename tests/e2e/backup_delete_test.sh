#!/usr/bin/env bash
# Ctrl-B makes a real timestamped copy beside the file; Ctrl-D deletes only after yes, what
# the question stood for, then re-indexes with the search line kept.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
W=${T:?}/work
mkdir -p "$W/src" "$W/keep"
printf 'int main(void)\n{\n\treturn 0;\n}' > "$W/src/main.c"
printf 'quote\n' > "$W/it's here.txt"
printf 'dash\0bytes' > "$W/-dash.txt"
printf 'all:\n' > "$W/Makefile"
touch "$W/keep/inner.txt" "$W/victim.txt" "$W/s1.txt" "$W/s2.txt" "$W/s3.txt" "$W/t1.txt"
ln -s keep "$W/lnk"

# backup_in DIR NAME-RE: sets found to the names in DIR matching NAME-RE; true when any.
backup_in() { found=$(ls -A "$1" | grep -E "^$2\$"); [ -n "$found" ]; }

# backup_check QUERY ROW DIR NAME-RE: Ctrl-B on ROW gives one file in DIR named by NAME-RE
# (with STAMP standing for the timestamp) holding the same bytes; the stamp is the local
# time of the key.
backup_check() {
  local query=$1 row=$2 dir=$3 re=$4 before after found stamp when i
  local stamp_re='([0-9]{8})_([0-9]{6})'
  type_text "$query"
  wait_highlight "$row"
  before=$(date +%s)
  keys C-b
  re=${re/STAMP/$stamp_re}
  poll_until 10 backup_in "$dir" "$re"
  after=$(date +%s)
  [ -n "$found" ] || fail "no backup of $row in $dir: $(ls -A "$dir")"
  [ "$(printf '%s\n' "$found" | wc -l)" = 1 ] || fail "several backups of $row: $found"
  cmp -s "$dir/$found" "$W/${row#./}" || fail "backup $found differs from $row"
  stamp=$(printf '%s' "$found" | sed -E "s/^$re\$/\\1 \\2/")
  when=$(date -d "${stamp:0:8} ${stamp:9:2}:${stamp:11:2}:${stamp:13:2}" +%s) \
    || fail "backup $found: no date in its name"
  ((when >= before - 1 && when <= after + 1)) || fail "backup $found: stamp not the key's time"
  clear_query
}

kyv_start 120 30
wait_indexed
backup_check "main.c" "./src/main.c" "$W/src" '\.main_STAMP\.c\.bak'
backup_check "it's" "./it's here.txt" "$W" "\\.it's here_STAMP\\.txt\\.bak"
backup_check "-dash" "./-dash.txt" "$W" '\.-dash_STAMP\.txt\.bak'
backup_check "Makefile" "./Makefile" "$W" '\.Makefile_STAMP\.bak'

# Ctrl-B on a directory copies nothing.
ls -A "$W/keep" > "$T/keep.before"
type_text "keep"
wait_highlight "./keep"
keys C-b
settle   # no copy must appear
ls -A "$W/keep" | cmp -s - "$T/keep.before" || fail "Ctrl-B on a directory made a copy"
ls -A "$W" | grep -q '^\.keep_' && fail "Ctrl-B on a directory made a copy"
clear_query

# n, N and Esc keep the file and do not re-index: a file made after the run stays unlisted.
type_text "victim"
wait_highlight "./victim.txt"
touch "$W/victim_late.txt"
for answer in n N Escape; do
  keys C-d
  wait_for "Delete './victim.txt'? (y/n)"
  keys Enter q Space   # not answers: the question stays
  settle
  screen | grep -qF "Delete './victim.txt'? (y/n)" || fail "a non-answer closed the question"
  keys "$answer"
  wait_gone "(y/n)"
  settle   # no restart must follow
  [ -e "$W/victim.txt" ] || fail "$answer deleted the file"
  screen | grep -qF "victim_late" && fail "$answer re-indexed"
  screen | head -1 | grep -q "^Search: victim" || fail "$answer changed the search line"
done

# y deletes and re-indexes; the search line is kept.
keys C-d
wait_for "Delete './victim.txt'? (y/n)"
keys y
wait_for "./victim_late.txt"
wait_gone "./victim.txt"
[ -e "$W/victim.txt" ] && fail "y kept the file"
screen | head -1 | grep -q "^Search: victim" || fail "the delete changed the search line"
clear_query

# A link to a directory: the link goes, the directory and its files stay.
type_text "lnk"
wait_highlight "./lnk"
keys C-d
wait_for "Delete './lnk'? (y/n)"
keys Y
wait_no_file "$W/lnk"
wait_indexed
[ -f "$W/keep/inner.txt" ] || fail "deleting the link deleted what it points to"
clear_query

# Three marked, one removed meanwhile by another program: the other two go, no marks left.
type_text "s"
wait_indexed
for f in s1 s2 s3; do
  type_text "${f#s}"
  wait_highlight "./$f.txt"
  keys C-Space
  keys BSpace
done
wait_for "(3 selected)"
rm "$W/s2.txt"
keys C-d
wait_for "Delete selected files? (y/n)"
keys y
wait_no_file "$W/s1.txt"
wait_no_file "$W/s3.txt"
wait_gone "selected)"
wait_indexed
clear_query

# A Ctrl-V sort moves the entries under the mark: the delete still takes the marked file only.
head -c 5000 /dev/zero > "$W/sort_big"
head -c 10 /dev/zero > "$W/sort_tiny"
touch "$W/sort_late"
tmux -L "$SOCK" kill-server
kyv_start 120 30
wait_indexed
type_text "sort_big"
wait_highlight "./sort_big"
keys C-Space
wait_for "(1 selected)"
keys C-v
wait_for "[SIZE] Search: sort_big"
keys C-d
wait_for "Delete selected files? (y/n)"
keys y
wait_no_file "$W/sort_big"
wait_gone "selected)"
wait_indexed
[ -f "$W/sort_tiny" ] && [ -f "$W/sort_late" ] || fail "the sort moved the mark to another file"
keys C-v C-v
wait_for_re "^Search: sort_big"
clear_query

# Marks with an empty list still ask about the selection.
type_text "t1"
wait_highlight "./t1.txt"
keys C-Space
wait_for "(1 selected)"
type_text "nomatchatall"
wait_for "Search: t1nomatchatall"
keys C-d
wait_for "Delete selected files? (y/n)"
keys y
wait_no_file "$W/t1.txt"
wait_gone "selected)"
[ -f "$W/keep/inner.txt" ] && [ -f "$W/Makefile" ] || fail "a selection delete took more than its mark"

# A tree holding a non-empty directory without write permission: what went before the
# failure stays gone; the locked directory, what was not visited and the top stay.
if [ "$(id -u)" != 0 ]; then
  tmux -L "$SOCK" kill-server
  mkdir -p "$W/tree/locked"
  touch "$W/tree/locked/held.txt"
  chmod 555 "$W/tree/locked"
  kyv_start 120 30
  wait_indexed
  type_text "tree"
  wait_highlight "./tree"
  keys C-d
  wait_for "Delete './tree'? (y/n)"
  keys y
  wait_indexed
  wait_for "./tree/locked/held.txt"
  [ -d "$W/tree" ] && [ -f "$W/tree/locked/held.txt" ] || fail "the locked part of the tree went"
  chmod 755 "$W/tree/locked"
fi
quit_kyv
pass
