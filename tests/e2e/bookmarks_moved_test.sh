#!/usr/bin/env bash
# Bookmarks after the tree moved under a running kyv: the row marks, the bookmarks-only list
# and Ctrl-S agree. A directory renamed with a link put in its place is no longer what the
# run listed, so Ctrl-S on it, or on a file below it, changes nothing and nothing is marked;
# the run's own directory renamed to where a bookmark points shows the mark at once, and
# Ctrl-S then removes that bookmark.
. "$(dirname "$0")/lib.sh"
kyv_setup
marks=$T/home/.kyv_bookmarks
proj=$T/work/proj
mkdir -p "$proj/d"
echo x > "$proj/d/f.txt"
echo x > "$proj/other.txt"

wait_mark() {  # wait_mark PATH CHAR
  poll_until 10 has_mark "$1" "$2" || fail "row $1 has mark '$(mark "$1")', want '$2'"
}

# only_bookmarked "PATHS" QUERY: Ctrl-F lists exactly PATHS (all marked); Ctrl-F again.
# Ctrl-F comes after any key before it, so this also waits for that key to be handled.
only_bookmarked() {
  local p
  keys C-f
  wait_row 0 "^\[\*\] Search: $2\$"
  wait_paths "$1"
  for p in $1; do [ "$(mark "$p")" = "*" ] || fail "$p listed as bookmarked without a mark"; done
  keys C-f
  wait_row 0 "^Search: $2\$"
}

# A directory renamed and a link put in its place after the run listed it.
kyv_start 100 30 "$proj"
wait_indexed
mv "$proj/d" "$proj/d.real"
ln -s d.real "$proj/d"
type_text "d"
wait_paths "./d ./d/f.txt"
list_row ./d | grep -q '\[D\]' || fail "./d is not the first row"
for row in ./d ./d/f.txt; do
  keys C-s
  only_bookmarked "" d
  [ "$(mark "$row")" = " " ] || fail "$row is marked"
  [ -s "$marks" ] && fail "Ctrl-S on $row changed the bookmarks: $(cat "$marks")"
  keys Down
done
keys Escape
wait_exit

# The run's directory renamed to where a bookmark points: the mark shows without a key, the
# bookmarks-only list holds the row, and Ctrl-S removes the bookmark and the mark.
printf '%s\n' "$T/work/proj2/other.txt" > "$marks"
kyv_start 100 30 "$proj"
wait_indexed
type_text "other"
wait_paths "./other.txt"
[ "$(mark ./other.txt)" = " " ] || fail "marked before the rename"
only_bookmarked "" other
mv "$proj" "$T/work/proj2"
wait_mark ./other.txt "*"
only_bookmarked "./other.txt" other
keys C-s
wait_mark ./other.txt " "
[ -s "$marks" ] && fail "Ctrl-S left the bookmark: $(cat "$marks")"
only_bookmarked "" other
keys Escape
wait_exit
pass
