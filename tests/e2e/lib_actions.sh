# Helpers for the action tests; source after lib.sh.
#   highlighted_row            the text of the row drawn in the highlight colours (cyan ground)
#   wait_highlight TEXT [secs] until the highlighted row holds TEXT (fixed string)
#   wait_file PATH [secs]      until PATH exists (as any kind of file, a dangling link too)
#   wait_no_file PATH [secs]   until PATH no longer exists
#   wait_call NAME [secs]      until stand-in NAME has finished ($T/calls/NAME.done)
#   forget_call NAME           drop the records of stand-in NAME, for the next call
#   quit_kyv                   Esc, then exit status 0 required
#   own_mount_namespace "$0" "$@"   as root, runs the test again in a mount namespace of its
#                              own (its mounts go with it), where $KYV_E2E_IN_NS is 1

highlighted_row() {
  screen_attrs | grep -F $'\e[46m' | head -1 | sed 's/\x1b\[[0-9;]*m//g'
}

_highlight_has() { highlighted_row | grep -qF -- "$1"; }
wait_highlight() {
  poll_until "${2:-10}" _highlight_has "$1" ||
    fail "timed out waiting for the highlight on: $1 (highlighted: $(highlighted_row))"
}

_path_is() {  # _path_is present|absent PATH
  if [ -e "$2" ] || [ -L "$2" ]; then
    [ "$1" = present ]
  else
    [ "$1" = absent ]
  fi
}
_wait_path() {  # _wait_path present|absent PATH SECS
  poll_until "$3" _path_is "$1" "$2" || fail "timed out waiting for $2 to be $1"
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

own_mount_namespace() {
  if [ "${KYV_E2E_IN_NS:-}" != 1 ] && [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
    KYV_E2E_IN_NS=1 exec unshare -m --propagation private bash "$@"
  fi
}
