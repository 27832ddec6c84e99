#!/usr/bin/env bash
# The clipboard program follows the session: wl-copy (no arguments) when DISPLAY is unset or
# empty and WAYLAND_DISPLAY is set, else xclip -selection clipboard; either gets the same
# bytes from Ctrl-X and Ctrl-Y, in the same working directory.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
W=${T:?}/work
printf 'a\0b\nno final line feed' > "$W/bytes.bin"
stand_in xclip stdin
stand_in wl-copy stdin

# case | environment for kyv | program | its arguments, comma-separated
cases=(
  "Wayland without X|-DISPLAY WAYLAND_DISPLAY=wayland-0|wl-copy|"
  "Wayland, empty DISPLAY|DISPLAY= WAYLAND_DISPLAY=wayland-1|wl-copy|"
  "Wayland with XWayland|DISPLAY=:0 WAYLAND_DISPLAY=wayland-0|xclip|-selection,clipboard"
  "X only|DISPLAY=:0 -WAYLAND_DISPLAY|xclip|-selection,clipboard"
  "neither|-DISPLAY -WAYLAND_DISPLAY|xclip|-selection,clipboard"
  "empty WAYLAND_DISPLAY|-DISPLAY WAYLAND_DISPLAY=|xclip|-selection,clipboard"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name env program args <<< "$c"
  other=xclip
  [ "$program" = xclip ] && other=wl-copy
  # shellcheck disable=SC2086
  kyv_start 100 20 "$W" $env
  wait_indexed
  type_text "bytes"
  wait_highlight "./bytes.bin"
  for key in C-x C-y; do
    forget_call xclip
    forget_call wl-copy
    keys "$key"
    wait_call "$program"
    if [ "$key" = C-x ]; then printf '%s' "$W/bytes.bin" > "$T/want"; else cp "$W/bytes.bin" "$T/want"; fi
    cmp -s "$T/want" "$T/calls/$program.stdin" ||
      fail "$name, $key: $program read $(od -c "$T/calls/$program.stdin" | head -3)"
    [ "$(paste -sd, "$T/calls/$program.args")" = "$args" ] ||
      fail "$name, $key: $program got arguments '$(paste -sd, "$T/calls/$program.args")'"
    [ "$(cat "$T/calls/$program.cwd")" = "$W" ] || fail "$name, $key: $program ran in $(cat "$T/calls/$program.cwd")"
    [ -e "$T/calls/$other.args" ] && fail "$name, $key: $other ran too"
  done
  quit_kyv
done
pass
