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
sleep 0.3
wait_gone "line 1"
keys C-p
wait_for "line 1"

resize 2 1
sleep 0.5
resize 1 3
sleep 0.5
resize 80 24
wait_for "file1.txt"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
check_terminal_restored
pass
