#!/usr/bin/env bash
# Enter on a directory and Ctrl-U re-index from the new directory with an empty search line
# and the first row highlighted; "/" has no parent; an empty list does not stop Ctrl-U; from a
# removed directory Ctrl-U goes to the nearest one above it that is still there.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
mkdir -p "$T/work/docs" "$T/work/src" "$T/work/locked/inner"
touch "$T/work/docs/guide.txt" "$T/work/src/main.c" "$T/work/src/util.c" "$T/work/top.txt"

kyv_start 100 24
wait_indexed
type_text "s"
wait_highlight "./docs"
keys Down
wait_highlight "./src"
keys Enter
wait_for "./util.c"
wait_for_re "^Search: *$"
wait_highlight "./main.c"
screen | grep -qF "./top.txt" && fail "the list still shows the old directory"
screen | grep -qF "./src/" && fail "the list shows paths relative to the old directory"

# Back up: the list is relative to the first directory again, search line empty, first row.
type_text "util"
wait_for "Search: util"
keys C-u
wait_for "./src/main.c"
wait_for "./top.txt"
wait_for_re "^Search: *$"
wait_highlight "./docs"

# Ctrl-U with an empty list still moves up.
type_text "nomatchatall"
wait_for "Search: nomatchatall"
keys C-u
wait_for "./work/top.txt"
wait_for_re "^Search: *$"

# A directory without search permission: nothing changes, not even the search line.
if [ "$(id -u)" != 0 ]; then
  chmod 0 "$T/work/locked"
  type_text "locked"
  wait_highlight "./work/locked"
  keys Enter
  settle   # the key must change nothing
  screen | head -1 | grep -q "Search: locked" || fail "a refused directory changed the search line"
  highlighted_row | grep -qF "./work/locked" || fail "a refused directory moved the highlight"
  chmod 755 "$T/work/locked"
fi
quit_kyv
tmux -L "$SOCK" kill-server

# A working directory removed by another program, with its parent: Ctrl-U goes to the nearest
# directory above it that is still there.
mkdir -p "$T/doomed/gone"
touch "$T/doomed/kept.txt"
kyv_start 100 24 "$T/doomed/gone"
type_text "kept"
wait_for "Search: kept"
rm -r "$T/doomed"
keys C-u
wait_indexed
wait_row 0 '^Search: *$'
wait_for "./work/top.txt"
quit_kyv
tmux -L "$SOCK" kill-server

# In "/" there is no parent: Ctrl-U leaves even the search line alone.
kyv_start 100 24 /
type_text "qqzzy"
wait_for "Search: qqzzy"
keys C-u
settle   # the key must change nothing
screen | head -1 | grep -q "Search: qqzzy" || fail "Ctrl-U in / restarted"
quit_kyv
pass
