#!/usr/bin/env bash
# Keys come from the controlling terminal and the screen goes to it, whatever standard input
# and output are: bytes piped into kyv are never keys, </dev/null and >file change nothing,
# the editor and a Ctrl-K command get the terminal. Without a controlling terminal, or with
# a terminal type curses does not know, kyv ends with one line and status 1; a terminal
# that hangs up ends it with status 0 even when SIGHUP cannot reach it. Escape sequences
# and Alt with a key do nothing; only a lone Esc quits.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
touch "$T/work/victim.txt" "$T/work/other.txt"

# Records whether its standard input and output are the terminal.
cat > "$T/bin/vim" <<EOF
#!/bin/sh
in=; out=
[ -t 0 ] && in=in-tty
[ -t 1 ] && out=out-tty
printf '%s\n' "\$in" "\$out" > "$T/calls/vim.tty"
touch "$T/calls/vim.done"
EOF
chmod +x "$T/bin/vim"

# 1. Piped bytes that would delete a file and open the editor, standard output to a file.
for feed in "printf 'victim\\004y\\n' |" "ls |"; do
  rm -f "$T/calls/"*
  KYV_FEED="{ $feed cat; touch $T/calls/fed; } |" KYV_REDIRECT="> $T/out" kyv_start 100 30
  wait_file "$T/calls/fed"
  wait_indexed
  type_text "o"
  wait_row 0 '^Search: o$'
  [ -e "$T/work/victim.txt" ] || fail "$feed: the piped bytes deleted victim.txt"
  [ -e "$T/calls/vim.done" ] && fail "$feed: the piped bytes opened the editor"
  [ -s "$T/out" ] && fail "$feed: kyv drew on its standard output"
  # The editor gets the terminal, not the pipe and the file.
  type_text "ther"
  wait_highlight "./other.txt"
  keys Enter
  wait_exit
  [ "$EXIT_STATUS" = 0 ] || fail "$feed: exit status $EXIT_STATUS"
  [ "$(cat "$T/calls/vim.tty" 2>/dev/null)" = "in-tty
out-tty" ] || fail "$feed: the editor's input and output were not the terminal"
  check_terminal_restored
  tmux -L "$SOCK" kill-server
done

# 2. </dev/null: keys still come, a Ctrl-K command runs on the terminal, Esc quits.
KYV_REDIRECT="< /dev/null > /dev/null" kyv_start 100 30
wait_indexed
type_text "victim"
wait_highlight "./victim.txt"
keys C-k
wait_for "Command:"
type_text "{ test -t 0 && test -t 1 && echo both-on-terminal; } #"
keys Enter
wait_for "both-on-terminal"
wait_for "Press any key to continue..."
keys x
wait_row 0 '^Search: victim$'
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "</dev/null: exit status $EXIT_STATUS"
check_terminal_restored
tmux -L "$SOCK" kill-server

# 3. No controlling terminal: one line on standard error, status 1.
status=0
setsid -w env TERM=xterm "$KYV" < /dev/null > "$T/out" 2> "$T/err" || status=$?
[ "$status" = 1 ] || fail "no terminal: exit status $status"
[ "$(wc -l < "$T/err")" = 1 ] || fail "no terminal: stderr is not one line: $(cat "$T/err")"
[ -s "$T/out" ] && fail "no terminal: something was written on standard output"

# 4. A terminal type curses does not know, or none: one line naming it, status 1, the
# terminal as it was.
for term in TERM=kyv-no-such-terminal -TERM; do
  KYV_NO_SCREEN=1 kyv_start 100 30 "$T/work" "$term"
  wait_exit
  [ "$EXIT_STATUS" = 1 ] || fail "$term: exit status $EXIT_STATUS"
  [ "$(wc -l < "$T/stderr")" = 1 ] || fail "$term: stderr is not one line: $(cat "$T/stderr")"
  case $term in
    TERM=*) grep -qF '"kyv-no-such-terminal"' "$T/stderr" || fail "$term: type not named" ;;
    *) grep -qF 'TERM' "$T/stderr" || fail "$term: the missing type is not named" ;;
  esac
  check_terminal_restored
  tmux -L "$SOCK" kill-server
done
# A type whose name holds a line feed and an escape sequence is named on one line, in a
# form that the terminal shows and does not act on.
python3 - "$KYV" "$T/work" "$T/err" <<'PY' || fail "odd type name: $(cat -v "$T/err")"
import os, pty, sys
kyv, work, err = sys.argv[1:4]
pid, master = pty.fork()
if pid == 0:
    os.chdir(work)
    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
    os.execve(kyv, [kyv], dict(os.environ, TERM="kyv\nno\x1b[31msuch"))
while True:
    try:
        if not os.read(master, 4096):
            break
    except OSError:
        break
_, status = os.waitpid(pid, 0)
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
    sys.exit("status %d" % status)
with open(err, "rb") as f:
    sys.exit(0 if f.read() == b'kyv: cannot use the terminal type "kyv^Jno^[[31msuch"\n' else 1)
PY

# 5. A hang-up ends kyv with status 0 even with SIGHUP blocked (it then never arrives): the
# loop sees that no key can come and does not go on waiting for one; nor does the help
# window or the delete question (which answers no: the file stays).
python3 - "$KYV" "$T/work" "$((30 * KYV_WAIT_FACTOR))" <<'PY' || fail "hang-up: $(cat "$T/hangup.log" 2>/dev/null)"
import os, pty, select, signal, sys, time
kyv, work, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
for key, shown in ((b"", b"Search:"), (b"?", b"Shortcuts"), (b"\x04", b"(y/n)")):
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(work)
        signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGHUP])
        os.execve(kyv, [kyv], dict(os.environ, TERM="xterm"))
    seen, end = b"", time.time() + limit
    def read_until(text, wait):
        global seen
        stop = min(end, time.time() + wait)
        while text not in seen and time.time() < stop:
            if select.select([master], [], [], 0.05)[0]:
                try:
                    seen += os.read(master, 65536)
                except OSError:
                    break
        return text in seen
    if not read_until(b".txt", limit):
        sys.exit("no screen")
    # Ctrl-D does nothing while the end of the run re-sorts the list: sent again until the
    # question shows (the question ignores it).
    os.write(master, key)
    while not read_until(shown, 0.5) and key == b"\x04" and time.time() < end:
        os.write(master, key)
    if not read_until(shown, limit):
        sys.exit("%r: nothing shown" % key)
    os.close(master)
    while time.time() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, signal.SIGKILL)
        sys.exit("%r: kyv went on after the hang-up" % key)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit("%r: status %d" % (key, status))
    if not (os.path.exists(work + "/victim.txt") and os.path.exists(work + "/other.txt")):
        sys.exit("%r: a file was deleted" % key)
PY

# 6. Sequences and Alt keys change nothing and do not quit; a lone Esc does. tmux sends Home
# and End as ESC [ 1 ~ and ESC [ 4 ~, which the xterm-256color entry does not list.
kyv_start 100 30 "$T/work" TERM=xterm-256color
wait_indexed
type_text "vic"
wait_row 0 '^Search: vic$'
n=0
for sequence in M-x M-Enter M-a M-[ M-O Home End F1 F12 PageUp S-Left C-Right \
    $'\e[1~' $'\e[4~' $'\e[99;5~' $'\e[200~' $'\eOP' $'\eO' $'\e[' $'\e[1;3A' $'\e\r'; do
  case $sequence in
    $'\e'*) type_text "$sequence" ;;
    *) keys "$sequence" ;;
  esac
  n=$((n + 1))
  # Read to its end before the next key is sent: a sequence cut short (ESC [ alone) would
  # otherwise take the next key for its end.
  settle
  # A key typed after it is read as the next key, and the search line holds nothing else.
  type_text "t"
  wait_row 0 '^Search: vict$' || fail "after sequence $n: $(row 0)"
  [ -f "$T/exit" ] && fail "sequence $n ended kyv"
  keys BSpace
  wait_row 0 '^Search: vic$'
done
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "Esc: exit status $EXIT_STATUS"
check_terminal_restored
pass
