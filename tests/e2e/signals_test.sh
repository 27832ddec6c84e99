#!/usr/bin/env bash
# A signal that ends kyv at a random moment: in the middle of a large walk, in the help
# window, the delete question or the command prompt, during the status phase, while a
# Ctrl-K command runs and while the editor runs. Every time the terminal's modes are back
# and no program kyv started outlives it; kyv exits 0 after SIGTERM, SIGHUP and SIGINT, and
# ends by the signal itself after the others.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
. "$(dirname "$0")/lib_robust.sh" || exit 1
kyv_setup
BENCH=${KYV_BUILD_DIR:-$(dirname "$KYV")}/kyv_bench
[ -x "$BENCH" ] || fail "no kyv_bench beside kyv"
"$BENCH" mktree "$T/big" 200000 >/dev/null || fail "cannot make the large tree"
mkdir -p "$T/small/sub" "$T/status"
for i in 1 2 3; do printf 'text %s\n' "$i" > "$T/small/file$i.txt"; done
touch "$T/status/a.txt" "$T/status/b.txt"

# Every program kyv starts here carries $T/bin/ in its command line: a sleeper under its own
# name, an editor and a git that only wait, and a command that becomes the sleeper.
MARK="$T/bin/"
ln -s "$(command -v sleep)" "$T/bin/kyvsleep"
printf '#!/bin/sh\nexec "%s" 30\n' "$T/bin/kyvsleep" > "$T/bin/vim"
chmod +x "$T/bin/vim"
SLOW_COMMAND="exec $T/bin/kyvsleep 5 #"

# For the status phase only, a git that waits, first on PATH; elsewhere the real one (if any)
# answers at once.
GIT_DIR_BIN="$T/gitbin"
mkdir -p "$GIT_DIR_BIN"
printf '#!/bin/sh\nexec "%s" 30\n' "$T/bin/kyvsleep" > "$GIT_DIR_BIN/git"
chmod +x "$GIT_DIR_BIN/git"
PLAIN_PATH=$PANE_PATH

# The three that end kyv with status 0, and every other signal whose default action ends the
# process: after those kyv ends by the same signal. Half the runs take one of each kind.
QUIT_SIGNALS=(TERM HUP INT)
ENDING_SIGNALS=(QUIT USR1 USR2 ALRM VTALRM PROF XCPU XFSZ SEGV BUS FPE ILL ABRT)
pick_signal() {
  if (( RANDOM % 2 )); then
    echo "${QUIT_SIGNALS[RANDOM % ${#QUIT_SIGNALS[@]}]}"
  else
    echo "${ENDING_SIGNALS[RANDOM % ${#ENDING_SIGNALS[@]}]}"
  fi
}
pick_signal_but_interrupts() {
  local s
  while s=$(pick_signal); [ "$s" = INT ] || [ "$s" = QUIT ]; do :; done
  echo "$s"
}
expected_status() {
  case $1 in
    TERM|HUP|INT) echo 0 ;;
    *) echo $(( 128 + $(kill -l "$1") )) ;;
  esac
}
random_delay() { sleep "0.$(printf '%03d' $(( RANDOM % ${1:-300} )))"; }

has_strays() { [ -n "$(strays "$1")" ]; }
wait_started() {  # wait_started MARKER MESSAGE: until a process holds MARKER
  poll_until 10 has_strays "$1" || fail "$2"
}

signal_kyv() {  # signal_kyv SIG: to kyv alone, as kill(1) would send it
  local pid
  pid=$(kyv_pid) || fail "$situation: no kyv process to signal"
  kill -s "$1" "$pid" 2>/dev/null || true
}

finish_run() {
  wait_exit 10
  [ "$EXIT_STATUS" = "$(expected_status "$sig")" ] || fail "$situation, SIG$sig: exit status $EXIT_STATUS"
  check_terminal_restored
  wait_no_strays "$MARK" 3
  tmux -L "$SOCK" kill-server 2>/dev/null
}

runs=0
for round in $(seq 9); do
  for situation in walk help confirm prompt status command editor; do
    sig=$(pick_signal)
    case $situation in
      walk)
        PANE_PATH=$PLAIN_PATH
        kyv_start 100 30 "$T/big"
        random_delay 400
        signal_kyv "$sig" ;;
      help|confirm|prompt)
        PANE_PATH=$PLAIN_PATH
        kyv_start 100 30 "$T/small"
        wait_indexed
        type_text "file1"
        wait_highlight "./file1.txt"
        case $situation in
          help) keys "?"; wait_for "Shortcuts" ;;
          confirm) keys C-d; wait_for "(y/n)" ;;
          prompt) keys C-k; wait_for "Command:" ;;
        esac
        random_delay 200
        signal_kyv "$sig"
        [ -e "$T/small/file1.txt" ] || fail "$situation, SIG$sig: the file was deleted" ;;
      status)
        PANE_PATH=$GIT_DIR_BIN:$PLAIN_PATH
        kyv_start 100 30 "$T/status"
        wait_started "$MARK" "the status phase started no git"
        random_delay 200
        signal_kyv "$sig" ;;
      command)
        PANE_PATH=$PLAIN_PATH
        kyv_start 100 30 "$T/small"
        wait_indexed
        type_text "file2"
        wait_highlight "./file2.txt"
        keys C-k
        wait_for "Command:"
        type_text "$SLOW_COMMAND"
        keys Enter
        wait_started "$T/bin/kyvsleep 5" "the command did not start"
        random_delay 200
        if [ "$sig" = INT ] || [ "$sig" = QUIT ]; then
          # While a command runs kyv ignores SIGINT and SIGQUIT, as the shell's caller does;
          # a Ctrl-C or Ctrl-\ at the terminal reaches the command too and ends it, and the
          # message follows.
          signal_kyv "$sig"
          pkill -"$sig" -f -- "$T/bin/kyvsleep 5"
          wait_for "Press any key to continue..."
          sig=$(pick_signal)
          random_delay 200
          signal_kyv "$sig"
        else
          signal_kyv "$sig"
        fi ;;
      editor)
        PANE_PATH=$PLAIN_PATH
        kyv_start 100 30 "$T/small"
        wait_indexed
        type_text "file3"
        wait_highlight "./file3.txt"
        keys Enter
        wait_started "$T/bin/kyvsleep 30" "the editor did not start"
        random_delay 200
        if [ "$sig" = INT ] || [ "$sig" = QUIT ]; then
          # Those are the editor's while it runs: kyv goes on waiting, and a signal of the
          # other kinds still ends both.
          signal_kyv "$sig"
          random_delay 200
          sig=$(pick_signal_but_interrupts)
        fi
        signal_kyv "$sig" ;;
    esac
    finish_run
    runs=$(( runs + 1 ))
  done
done
[ "$runs" -ge 50 ] || fail "only $runs runs"
pass
