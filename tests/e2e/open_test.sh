#!/usr/bin/env bash
# Enter on a file: the editor gets the absolute path as its one argument, in kyv's directory,
# and kyv ends for good; a vanished file or a missing editor are reported on standard error.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
mkdir -p "$T/work/docs" "$T/work/real"
echo "hello" > "$T/work/docs/readme.md"
touch "$T/work/gone.txt" "$T/work/real/inside.txt" "$T/work/plain.txt"
ln -s real "$T/work/linkdir"
printf 'older\nreadme\nolder2\n' > "$T/home/.kyv_history"
stand_in vim

# The editor on the file, by its absolute path; the search line becomes the newest entry.
kyv_start 100 24
wait_indexed
type_text "readme"
wait_highlight "./docs/readme.md"
keys Enter
wait_call vim
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
[ "$(cat "$T/calls/vim.args")" = "$T/work/docs/readme.md" ] \
  || fail "vim got: $(cat "$T/calls/vim.args")"
[ "$(cat "$T/calls/vim.cwd")" = "$T/work" ] || fail "vim ran in $(cat "$T/calls/vim.cwd")"
[ "$(head -1 "$T/home/.kyv_history")" = readme ] || fail "history: $(cat "$T/home/.kyv_history")"
[ "$(wc -l < "$T/home/.kyv_history")" = 3 ] || fail "history: $(cat "$T/home/.kyv_history")"
screen | grep -q "Search:" && fail "kyv's screen came back after the editor"
check_terminal_restored
tmux -L "$SOCK" kill-server

# A link to a directory is opened like a file, on the directory it resolves to.
forget_call vim
kyv_start 100 24
wait_indexed
type_text "linkdir"
wait_highlight "./linkdir"
keys Enter
wait_call vim
wait_exit
[ "$(cat "$T/calls/vim.args")" = "$T/work/real" ] || fail "link: vim got $(cat "$T/calls/vim.args")"
tmux -L "$SOCK" kill-server

# Enter with an empty list does nothing.
forget_call vim
kyv_start 100 24
wait_indexed
type_text "nomatchatall"
wait_for "Search: nomatchatall"
keys Enter
settle   # the key must change nothing
[ -e "$T/calls/vim.done" ] && fail "Enter on an empty list started the editor"
[ -f "$T/exit" ] && fail "Enter on an empty list ended kyv"

# A file removed after it was indexed: neither resolution finds it, no editor starts.
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
type_text "gone"
wait_highlight "./gone.txt"
rm "$T/work/gone.txt"
keys Enter
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "vanished file: exit status $EXIT_STATUS"
grep -qx "realpath: No such file or directory" "$T/stderr" || fail "vanished file: stderr"
[ -e "$T/calls/vim.done" ] && fail "vanished file: the editor was started"
check_terminal_restored
tmux -L "$SOCK" kill-server

# The editor owns the terminal in its normal modes; SIGHUP meanwhile ends kyv at once.
forget_call vim
cat > "$T/bin/vim" <<EOF
#!/bin/sh
if [ -t 0 ] && [ -t 1 ]; then echo tty > "$T/calls/vim.tty"; fi
stty -g > "$T/calls/vim.stty"
touch "$T/calls/vim.done"
i=0
while [ ! -e "$T/calls/vim.release" ] && [ \$i -lt 600 ]; do sleep 0.05; i=\$((i + 1)); done
EOF
kyv_start 100 24
wait_indexed
type_text "plain"
wait_highlight "./plain.txt"
kyv=$(kyv_pid)
keys Enter
wait_call vim
[ -e "$T/calls/vim.tty" ] || fail "the editor's input and output are not the terminal"
cmp -s "$T/calls/vim.stty" "$T/stty.before" \
  || fail "the editor got the modes $(cat "$T/calls/vim.stty"), not $(cat "$T/stty.before")"
kill -s HUP "$kyv"
wait_exit
touch "$T/calls/vim.release"
[ "$EXIT_STATUS" = 0 ] || fail "SIGHUP during the editor: exit status $EXIT_STATUS"
tmux -L "$SOCK" kill-server

# No vim on PATH.
mkdir "$T/novim"
PANE_PATH="$T/novim"
kyv_start 100 24
wait_indexed
type_text "plain"
wait_highlight "./plain.txt"
keys Enter
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "no vim: exit status $EXIT_STATUS"
grep -qx "execlp failed: No such file or directory" "$T/stderr" || fail "no vim: stderr"
check_terminal_restored
pass
