#!/usr/bin/env bash
# Esc, Ctrl-C, SIGTERM, SIGHUP and SIGINT end kyv with status 0 and the terminal restored;
# arguments are ignored; HOME unset is no problem.
. "$(dirname "$0")/lib.sh"
kyv_setup
mkdir -p "$T/work/sub"
touch "$T/work/sub/file.txt"

for how in Escape C-c TERM HUP INT; do
  rm -f "$T/home/.kyv_history"
  kyv_start 80 24
  wait_for "file.txt"
  type_text "fil"
  wait_for "Search: fil"
  case $how in
    Escape|C-c) keys "$how" ;;
    *) kill -s "$how" "$(kyv_pid)" || fail "no kyv process to signal" ;;
  esac
  wait_exit
  [ "$EXIT_STATUS" = 0 ] || fail "$how: exit status $EXIT_STATUS"
  check_terminal_restored
  screen | grep -q "Search:" && fail "$how: kyv's screen is still shown"
  case $how in
    TERM|HUP|INT) [ -e "$T/home/.kyv_history" ] && fail "$how: a signal saved the history" ;;
    *) [ "$(cat "$T/home/.kyv_history")" = fil ] || fail "$how: the search line was not saved" ;;
  esac
  tmux -L "$SOCK" kill-server
done

# Without HOME: starts, searches, quits cleanly, writes no dot-file.
kyv_start 80 24 "$T/work" -HOME
wait_for "file.txt"
type_text "sub"
wait_for "Search: sub"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "HOME unset: exit status $EXIT_STATUS"
[ -z "$(ls -A "$T/home")" ] || fail "HOME unset: a file was written"
pass
