#!/usr/bin/env bash
# Ctrl-Z, and a SIGTSTP from outside, suspend kyv under a shell with job control: the
# terminal is given back (kyv's screen gone, the shell's prompt shown) and `fg` brings kyv
# back with the whole screen painted again. Quitting afterwards leaves the modes as before.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
. "$(dirname "$0")/lib_robust.sh" || exit 1
kyv_setup
touch "$T/work/file.txt"

SOCK="kyv-$$-$RANDOM-job"
SOCKS+=("$SOCK")
tmux -L "$SOCK" -f /dev/null new-session -d -s kyv -x 100 -y 30 -c "$T/work" \
  "env -i TERM=screen LC_ALL=C.UTF-8 PATH=$(printf %q "$PANE_PATH") HOME=$(printf %q "$T/home") bash --norc --noprofile -i"
tmux -L "$SOCK" set-option -g status off >/dev/null
type_text "PS1='shell\$ '; stty -g > $(printf %q "$T/stty.before")"
keys Enter
wait_for 'shell$'
type_text "$(printf %q "$KYV")"
keys Enter
wait_indexed
type_text "fil"
wait_highlight "./file.txt"

# back_in_kyv: `fg`, then the whole screen again: header, the row, the status bar.
back_in_kyv() {
  type_text "fg"
  keys Enter
  wait_row 0 '^Search: fil$'
  wait_highlight "./file.txt"
  wait_for "^V:Sort"
}

keys C-z
wait_for "Stopped"
wait_gone "Search: fil"
[ -n "$(kyv_pid)" ] || fail "kyv ended instead of stopping"
back_in_kyv

kill -s TSTP "$(kyv_pid)" || fail "no kyv to signal"
stopped_twice() { [ "$(screen | grep -c Stopped)" -ge 2 ]; }
poll_until 10 stopped_twice || fail "SIGTSTP from outside did not stop kyv"
wait_gone "Search: fil"
back_in_kyv

# Stopped from outside while a dialog waits for its key: after `fg` the whole screen is
# back with the dialog on it, not a blank screen hiding the question.
for dialog in help confirm; do
  case $dialog in
    help) type_text "?"; shown="Shortcuts" ;;
    confirm) keys C-d; shown="Delete './file.txt'? (y/n)" ;;
  esac
  wait_for "$shown"
  settle
  kill -s TSTP "$(kyv_pid)" || fail "no kyv to signal"
  wait_gone "$shown"
  type_text "fg"
  keys Enter
  wait_for "$shown"
  wait_for "^V:Sort"
  wait_row 0 '^Search: fil$'
  keys n
  wait_gone "$shown"
  wait_highlight "./file.txt"
done
[ -e "$T/work/file.txt" ] || fail "the answer n deleted the file"

# The terminal resized while kyv is stopped (the shell got the size change): `fg` reads the
# size again, and the frame fits the new pane, status bar on its last row.
keys C-z
wait_gone "Search: fil"
resize 80 24
type_text "fg"
keys Enter
wait_row 23 '^\^V:Sort'
wait_highlight "./file.txt"
check_frame preview

keys Escape
wait_gone "Search: fil"
type_text "echo \$? > $(printf %q "$T/exit"); stty -g > $(printf %q "$T/stty.after")"
keys Enter
wait_file "$T/stty.after"
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
check_terminal_restored

# A SIGTSTP that reaches a thread other than the main one (the scan threads of a large index)
# stops kyv the same way: every time, the full screen is left before the stop.
mkdir "$T/big"
(cd "$T/big" && seq -f 'f%g' 1 33000 | xargs touch)
type_text "cd $(printf %q "$T/big") && $(printf %q "$KYV")"
keys Enter
wait_indexed 30
python3 - "$(kyv_pid)" "$SOCK" "$(tmux -L "$SOCK" display -p -t kyv '#{pane_tty}')" \
  "$((10 * KYV_WAIT_FACTOR))" <<'PY' || fail "stop on another thread"
import ctypes, fcntl, os, signal, struct, subprocess, sys, time
pid, sock, tty, limit = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
libc = ctypes.CDLL(None, use_errno=True)
SYS_TGKILL, TIOCOUTQ = 234, 0x5411
def tmux(*a):
    return subprocess.run(["tmux", "-L", sock] + list(a), capture_output=True, text=True).stdout
def state():
    return open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]
def until(cond):
    end = time.time() + limit
    while not cond():
        if time.time() > end:
            return False
        time.sleep(0.005)
    return True
def drained():  # everything kyv wrote has been read by tmux
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, TIOCOUTQ, b"\0" * 4))[0] == 0
    finally:
        os.close(fd)
def others():
    return [int(t) for t in os.listdir("/proc/%d/task" % pid) if int(t) != pid]
if not until(lambda: others()):
    print("skipped: kyv runs no thread but the main one here")
    sys.exit(0)
for i in range(40):
    threads = others()
    libc.syscall(SYS_TGKILL, pid, threads[i % len(threads)], signal.SIGTSTP)
    if not until(lambda: state() == "T") or not until(drained):
        sys.exit("stop %d: kyv did not stop" % i)
    if tmux("display", "-p", "-t", "kyv", "#{alternate_on}").strip() != "0":
        sys.exit("stop %d: stopped on the full screen" % i)
    tmux("send-keys", "-t", "kyv", "-l", "fg")
    tmux("send-keys", "-t", "kyv", "Enter")
    if not until(lambda: state() != "T" and "Search:" in tmux("capture-pane", "-p", "-t", "kyv")):
        sys.exit("stop %d: fg did not bring kyv back" % i)
PY
keys Escape
wait_for 'shell$'
pass
