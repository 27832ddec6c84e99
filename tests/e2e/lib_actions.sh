# Helpers for the action tests; source after lib.sh.
#   screen_esc                 the screen with its colour and attribute escapes
#   highlighted_row            the text of the row drawn in the highlight colours (cyan ground)
#   wait_highlight TEXT [secs] until the highlighted row holds TEXT (fixed string)
#   wait_indexed [secs]        until the header has left its indexing form
#   wait_file PATH [secs]      until PATH exists (as any kind of file, a dangling link too)
#   wait_no_file PATH [secs]   until PATH no longer exists
#   wait_call NAME [secs]      until stand-in NAME has finished ($T/calls/NAME.done)
#   forget_call NAME           drop the records of stand-in NAME, for the next call
#   quit_kyv                   Esc, then exit status 0 required

screen_esc() { tmux -L "$SOCK" capture-pane -e -p -t kyv; }

highlighted_row() {
  screen_esc | grep -F $'\e[46m' | head -1 | sed 's/\x1b\[[0-9;]*m//g'
}

wait_highlight() {
  local text=$1 secs=${2:-10} i
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    highlighted_row | grep -qF -- "$text" && return 0
    sleep 0.05
  done
  fail "timed out waiting for the highlight on: $text (highlighted: $(highlighted_row))"
}

wait_indexed() {
  wait_for "Search:" "${1:-10}"
  wait_gone "(indexing..." "${1:-10}"
}

_wait_path() {  # _wait_path present|absent PATH SECS
  local want=$1 path=$2 secs=${3:-10} i
  for ((i = 0; i < secs * 20 * KYV_WAIT_FACTOR; i++)); do
    if [ -e "$path" ] || [ -L "$path" ]; then
      [ "$want" = present ] && return 0
    else
      [ "$want" = absent ] && return 0
    fi
    sleep 0.05
  done
  fail "timed out waiting for $path to be $want"
}
wait_file() { _wait_path present "$1" "${2:-10}"; }
wait_no_file() { _wait_path absent "$1" "${2:-10}"; }

wait_call() { wait_file "$T/calls/$1.done" "${2:-10}"; }
forget_call() { rm -f "$T/calls/$1".{args,cwd,stdin,done}; }

quit_kyv() {
  keys Escape
  wait_exit
  [ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
}
