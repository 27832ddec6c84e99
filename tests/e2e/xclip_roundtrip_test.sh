#!/usr/bin/env bash
# Through the real xclip on a private X display: what Ctrl-X and Ctrl-Y put on the clipboard
# reads back byte for byte.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
command -v Xvfb >/dev/null && command -v xclip >/dev/null || fail "Xvfb and xclip are needed"

XVFB_PID=
stop_xvfb() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  kyv_teardown
}
trap stop_xvfb EXIT

# xvfb_up_or_gone N: the server's socket for display N is there, or the server has ended.
xvfb_up_or_gone() { [ -S "/tmp/.X11-unix/X$1" ] || ! kill -0 "$XVFB_PID" 2>/dev/null; }

# A display number nobody holds; a server that loses the race for it ends, and the next
# number is tried.
for ((n = 100 + RANDOM % 400, tries = 0; tries < 20; n++, tries++)); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -nolisten tcp -screen 0 640x480x24 >"$T/xvfb.log" 2>&1 &
  XVFB_PID=$!
  poll_until 10 xvfb_up_or_gone "$n"
  if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    DISPLAY_NAME=":$n"
    break
  fi
  wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=
done
[ -n "$XVFB_PID" ] || fail "no X display could be started: $(cat "$T/xvfb.log")"

# wait_clipboard FILE: until the clipboard reads back exactly the bytes of FILE.
clipboard_holds() {
  DISPLAY=$DISPLAY_NAME timeout 5 xclip -o -selection clipboard > "$T/got" 2>/dev/null
  cmp -s "$1" "$T/got"
}
wait_clipboard() {
  poll_until 10 clipboard_holds "$1" || fail "the clipboard holds $(od -c "$T/got" | head -5)"
}

mkdir -p "$T/work/a b"
printf 'first line\n\ttabbed \xc3\xa9 \\n\nno final line feed' > "$T/work/a b/it's.txt"

kyv_start 100 24 "$T/work" "DISPLAY=$DISPLAY_NAME"
wait_indexed
type_text "it's"
wait_highlight "./a b/it's.txt"
keys C-x
printf '%s' "$T/work/a b/it's.txt" > "$T/want"
wait_clipboard "$T/want"
keys C-y
wait_clipboard "$T/work/a b/it's.txt"
quit_kyv
pass
