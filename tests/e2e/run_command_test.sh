#!/usr/bin/env bash
# Ctrl-K runs the typed shell command with the highlighted path as its last word, quoted,
# in kyv's directory, off the curses screen; one key brings the list back as it was.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
W=${T:?}/work
mkdir -p "$W/src"
printf 'one\ntwo\nthree\n' > "$W/src/main.c"
HOSTILE="hostile it's \$HOME \`touch CANARY1\`; touch CANARY2"
touch "$W/$HOSTILE" "$W/a.txt" "$W/b.txt" "$W/c.txt"
stand_in argrec
stand_in grep
stand_in head

# The plain terminal keeps the messages of earlier commands: wait for one more of them.
MESSAGES=0
messages_shown() { (($(screen | grep -c "any key to continue...") >= MESSAGES)); }
wait_message() {
  MESSAGES=$((MESSAGES + 1))
  # (a typed ^C may be echoed over the start of a message line)
  poll_until 10 messages_shown || fail "no message number $MESSAGES after the command"
}

# run_answer TEXT: Ctrl-K, the answer, Enter; then the message after the command.
run_answer() {
  keys C-k
  wait_for "Command:"
  type_text "$1"
  keys Enter
  wait_message
}

kyv_start 100 24
wait_indexed

# The real wc, on the relative path: it only resolves in kyv's directory.
type_text "main.c"
wait_highlight "./src/main.c"
run_answer "wc -l"
wait_for "3 ./src/main.c"
keys x
wait_for "Search: main.c"
keys BSpace BSpace BSpace BSpace BSpace BSpace

# Shell characters in the path reach the command as one unchanged word; nothing else runs.
type_text "hostile"
wait_highlight "./hostile"
run_answer "argrec"
wait_call argrec
printf '%s\n' "./$HOSTILE" | cmp -s - "$T/calls/argrec.args" \
  || fail "argrec got: $(cat "$T/calls/argrec.args")"
[ "$(cat "$T/calls/argrec.cwd")" = "$W" ] || fail "the command ran in $(cat "$T/calls/argrec.cwd")"
for f in "$W/CANARY1" "$W/CANARY2" "$T/home/CANARY1" "$T/home/CANARY2"; do
  [ -e "$f" ] && fail "a part of the path ran as a command"
done
keys x
wait_for "Search: hostile"

# With a pipeline the path goes to its last command.
run_answer "grep -n main | head -3"
wait_call grep
wait_call head
[ "$(cat "$T/calls/grep.args")" = $'-n\nmain' ] || fail "grep got: $(cat "$T/calls/grep.args")"
[ "$(cat "$T/calls/head.args")" = "-3"$'\n'"./$HOSTILE" ] || fail "head got: $(cat "$T/calls/head.args")"
keys x
wait_for "Search: hostile"
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace

# Enter alone at the prompt runs nothing and stays on the list.
forget_call argrec
keys C-k
wait_for "Command:"
keys Enter
wait_gone "Command:"
settle   # no command must run
screen | grep -q "Press any key" && fail "an empty answer ran a command"
[ -e "$T/calls/argrec.done" ] && fail "an empty answer ran a command"
wait_for "Search:"

# No prompt with an empty list.
type_text "nomatchatall"
wait_for "Search: nomatchatall"
keys C-k
settle   # no prompt must show
screen | grep -q "Command:" && fail "a prompt on an empty list"
for i in $(seq 12); do keys BSpace; done

# Search line, highlight and selection come back after the key; the key is not typed.
type_text ".txt"
wait_highlight "./a.txt"
keys C-Space Down
wait_highlight "./b.txt"
wait_for "(1 selected)"
forget_call argrec
run_answer "argrec"
wait_call argrec
[ "$(cat "$T/calls/argrec.args")" = "./b.txt" ] || fail "argrec got: $(cat "$T/calls/argrec.args")"
screen | grep -q "Search:" && fail "the list was shown while the command ran"
keys q
wait_for "Search: .txt  (1 selected)"
wait_highlight "./b.txt"
screen | head -1 | grep -q "txtq" && fail "the key after the command was typed"

# A Ctrl-C typed while the command runs reaches the command, not kyv, which carries on.
forget_call argrec
keys C-k
wait_for "Command:"
type_text "sleep 60 #"
keys Enter
kyv=$(kyv_pid)
sleeper_started() { sleeper=$(pgrep -x sleep -P "$(pgrep -P "$kyv" | head -1)" 2>/dev/null); [ -n "$sleeper" ]; }
poll_until 10 sleeper_started
[ -n "$sleeper" ] || fail "the command did not start"
keys C-c
wait_message
kill -0 "$kyv" 2>/dev/null || fail "Ctrl-C during the command ended kyv"
kill -0 "$sleeper" 2>/dev/null && fail "Ctrl-C did not reach the command"
keys q
wait_for "Search: .txt  (1 selected)"
wait_highlight "./b.txt"

# A terminal resized while a command runs gives new windows when the list comes back, and
# the preview is drawn into the new one (border and all), not left blank.
run_answer "true"
resize 90 24
keys q
wait_for "Search: .txt  (1 selected)"
wait_row 1 '┌─+┐$' || fail "the preview was not drawn again after the resize"

# A Ctrl-C typed at the message ends kyv through its signal handler, the terminal restored.
run_answer "argrec"
keys C-c
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "Ctrl-C at the message: exit status $EXIT_STATUS"
check_terminal_restored
pass
