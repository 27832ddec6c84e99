#!/usr/bin/env bash
# Every signal whose default action ends the process leaves the terminal restored (normal
# screen, modes as before); those other than SIGINT, SIGTERM and SIGHUP then end kyv by the
# same signal, so the shell sees it. While the editor runs, Ctrl-C and the quit key typed at
# the terminal are the editor's: kyv goes on waiting for it.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
touch "$T/work/file.txt"

for sig in QUIT USR1 USR2 ALRM VTALRM PROF XCPU XFSZ SEGV BUS FPE ILL ABRT TRAP SYS; do
  kyv_start 80 24
  wait_indexed
  type_text "fil"
  wait_row 0 '^Search: fil$'
  kill -s "$sig" "$(kyv_pid)" || fail "SIG$sig: no kyv process to signal"
  wait_exit
  want=$(( 128 + $(kill -l "$sig") ))
  [ "$EXIT_STATUS" = "$want" ] || fail "SIG$sig: exit status $EXIT_STATUS, not $want"
  check_terminal_restored
  screen | grep -q "Search:" && fail "SIG$sig: kyv's screen is still shown"
  tmux -L "$SOCK" kill-server
done

# The stand-in editor runs a child in the terminal's foreground, as vim's :! does, and
# catches SIGINT and SIGQUIT itself; the child is ended by the key, the editor goes on
# until it is told to end.
cat > "$T/bin/vim" <<EOF
#!/bin/sh
trap 'echo interrupted >> "$T/calls/vim.log"' INT QUIT
touch "$T/calls/vim.started"
sleep 300
echo "child ended" >> "$T/calls/vim.log"
while [ ! -e "$T/calls/vim.release" ]; do sleep 0.05; done
touch "$T/calls/vim.done"
EOF
chmod +x "$T/bin/vim"
for key in $'\003' $'\034'; do
  rm -f "$T/calls/"*
  kyv_start 80 24
  wait_indexed
  type_text "fil"
  wait_highlight "./file.txt"
  keys Enter
  wait_file "$T/calls/vim.started"
  wait_gone "Search:"
  type_text "$key"
  poll_until 10 grep -qs "child ended" "$T/calls/vim.log" || fail "key $(printf %q "$key"): the editor's child did not end"
  [ -f "$T/exit" ] && fail "key $(printf %q "$key"): kyv ended while the editor ran"
  kyv_pid > /dev/null || fail "key $(printf %q "$key"): kyv is gone while the editor runs"
  touch "$T/calls/vim.release"
  wait_exit
  [ "$EXIT_STATUS" = 0 ] || fail "key $(printf %q "$key"): exit status $EXIT_STATUS"
  [ -e "$T/calls/vim.done" ] || fail "key $(printf %q "$key"): kyv did not wait for the editor"
  check_terminal_restored
  tmux -L "$SOCK" kill-server
done
pass
