#!/usr/bin/env bash
# The list and preview split (odd widths give the preview the extra column), a resize
# relayout, Ctrl-P, and terminals too small to hold the windows.
. "$(dirname "$0")/lib.sh"
kyv_setup
for i in 1 2 3; do echo "line $i" > "$T/work/file$i.txt"; done
kyv_start 81 24
wait_for "file1.txt"
# The preview window's left border is at column 40 on 81 columns (list 40, preview 41).
row=$(screen | sed -n 2p)
[ "${row:40:1}" != " " ] || fail "no preview border at column 40"
wait_for "line 1"
# The status bar is the last row.
screen | sed -n 24p | grep -q "^^V:Sort NAME" || fail "status bar not on the last row"

resize 100 30
wait_for_re "^.{50}[^ ].*"   # a border at column 50
screen | sed -n 30p | grep -q "^^V:Sort NAME" || fail "status bar did not follow the resize"

keys C-p
wait_gone "line 1"
keys C-p
wait_for "line 1"

# Each size reaches kyv (the terminal reports it) and kyv has handled it before the next.
tty_size_is() { [ "$(stty size < "$(tmux -L "$SOCK" display -p -t kyv '#{pane_tty}')")" = "$1" ]; }
resize 2 1
poll_until 10 tty_size_is "1 2" || fail "the terminal did not take 2 by 1"
settle
resize 1 3
poll_until 10 tty_size_is "3 1" || fail "the terminal did not take 1 by 3"
settle
resize 80 24
wait_for "file1.txt"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
check_terminal_restored
pass
