#!/usr/bin/env bash
# The search history on a real terminal: the first save, Ctrl-R cycling over the slots,
# move-to-front, the ten-line cap, an empty search line that leaves the file alone, and
# Enter on a file recording the search line before the editor starts.
. "$(dirname "$0")/lib.sh"
kyv_setup
hist=$T/home/.kyv_history
touch "$T/work/alpha.txt" "$T/work/main.c"

# No file: Ctrl-R does nothing; quitting with "main" writes that one line.
kyv_start 80 24
wait_for "alpha.txt"
keys C-r
settle   # Ctrl-R must leave the search line empty
row 0 | grep -qE '^Search: ?$' || fail "Ctrl-R with no history changed the search line"
type_text "main"
wait_row 0 '^Search: main$'
keys Escape
wait_exit
[ "$(od -c < "$hist")" = "$(printf 'main\n' | od -c)" ] || fail "history file is not the line main: $(od -c < "$hist")"
tmux -L "$SOCK" kill-server

# Three entries: five presses give slots 0, 1, 2, 0, 1, whatever is typed between them.
printf 'one\ntwo\nthree\n' > "$hist"
kyv_start 80 24
wait_for "alpha.txt"
for want in one two three one two; do
  keys C-r
  wait_row 0 "^Search: $want\$"
  type_text "zz"
  wait_row 0 "^Search: ${want}zz\$"
done
keys BSpace BSpace
wait_row 0 '^Search: two$'
keys C-c
wait_exit
[ "$(cat "$hist")" = "$(printf 'two\none\nthree')" ] || fail "recalled entry not moved to the front: $(cat "$hist")"
tmux -L "$SOCK" kill-server

# An empty search line leaves the file byte for byte, odd contents included.
printf 'a\n\nb:md\nno line feed at the end' > "$hist"
cp "$hist" "$T/hist.before"
for quit in Escape C-c; do
  kyv_start 80 24
  wait_for "alpha.txt"
  type_text "x"
  wait_row 0 '^Search: x$'
  keys BSpace
  wait_row 0 '^Search: ?$'
  keys "$quit"
  wait_exit
  cmp -s "$hist" "$T/hist.before" || fail "$quit with an empty search line changed the history file"
  tmux -L "$SOCK" kill-server
done

# Twelve lines: ten are kept, and a new search line pushes out the tenth.
seq 1 12 | sed 's/^/q/' > "$hist"
kyv_start 80 24
wait_for "alpha.txt"
type_text "notes:md"
wait_row 0 '^Search: notes:md$'
keys Escape
wait_exit
[ "$(cat "$hist")" = "$(echo notes:md; seq 1 9 | sed 's/^/q/')" ] || fail "ten-line cap: $(cat "$hist")"
tmux -L "$SOCK" kill-server

# Enter on a file quits through the same path: the search line is saved.
stand_in vim
kyv_start 80 24
wait_for "alpha.txt"
type_text "alpha"
wait_row 0 '^Search: alpha'
wait_paths "./alpha.txt"
keys Enter
wait_exit
[ -e "$T/calls/vim.done" ] || fail "the editor was not started"
[ "$(cat "$T/calls/vim.args")" = "$T/work/alpha.txt" ] || fail "editor given $(cat "$T/calls/vim.args")"
[ "$(head -1 "$hist")" = alpha ] || fail "Enter on a file did not record the search line: $(cat "$hist")"
[ "$(wc -l < "$hist")" = 10 ] || fail "history should still hold 10 lines"
pass
