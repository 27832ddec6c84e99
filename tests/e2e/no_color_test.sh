#!/usr/bin/env bash
# Without colour (NO_COLOR set to any non-empty value, or a terminal that has no colours) the
# highlighted row is reverse video, directory rows are bold and nothing else has an
# attribute or a colour; an empty NO_COLOR keeps the colours.
. "$(dirname "$0")/lib.sh"
kyv_setup
mkdir -p "$T/work/adir"
echo a > "$T/work/afile"
echo b > "$T/work/bfile"

attrs_of() { list_attrs | awk -v p="$1" '$4 == p { print $1, $2, $3, $5 }'; }
attrs_are() { [ "$(attrs_of "$1")" = "$2" ]; }
wait_attrs() {  # wait_attrs PATH "BOLD FG BG REVERSE" CASE
  poll_until 10 attrs_are "$1" "$2" || fail "$3: $1 is drawn '$(attrs_of "$1")', want '$2'"
}
# True when any SGR sequence on the screen sets a foreground or background colour.
screen_has_colour() {
  screen_attrs | perl -ne 'while (/\e\[([0-9;]*)m/g) { for (split /;/, $1) {
    $found = 1 if ($_ >= 30 && $_ <= 38) || ($_ >= 40 && $_ <= 48) || ($_ >= 90 && $_ <= 107) } }
    END { exit($found ? 0 : 1) }'
}

# case | environment for kyv
cases=(
  "NO_COLOR=1|NO_COLOR=1"
  "NO_COLOR=yes on a colour terminal|NO_COLOR=yes TERM=screen-256color"
  "TERM=vt100|TERM=vt100"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name env <<< "$c"
  # shellcheck disable=SC2086
  kyv_start 80 12 "$T/work" $env
  wait_indexed
  keys C-s              # a bookmark on the highlighted directory: drawn the same
  wait_for ' * [D] ./adir'
  wait_attrs ./adir "1 39 49 1" "$name, highlighted directory"
  wait_attrs ./afile "0 39 49 0" "$name, file"
  keys Down
  wait_attrs ./afile "0 39 49 1" "$name, highlighted file"
  wait_attrs ./adir "1 39 49 0" "$name, directory"
  keys C-Space Down     # a marked file is plain too
  wait_attrs ./bfile "0 39 49 1" "$name, highlighted file after a mark"
  wait_attrs ./afile "0 39 49 0" "$name, marked file"
  screen_has_colour && fail "$name: the screen has colours: $(screen_attrs | cat -v | head -5)"
  keys C-s Up C-Space Up C-s   # bookmark and mark taken back for the next case
  wait_attrs ./adir "1 39 49 1" "$name, back on the directory"
  keys Escape
  wait_exit
  [ "$EXIT_STATUS" = 0 ] || fail "$name: exit status $EXIT_STATUS"
  rm -f "$T/home/.kyv_bookmarks"
done

# An empty NO_COLOR counts as unset: the highlight colours.
kyv_start 80 12 "$T/work" NO_COLOR=
wait_indexed
wait_attrs ./adir "1 37 46 0" "NO_COLOR empty"
wait_attrs ./afile "0 39 49 0" "NO_COLOR empty, file"
keys Escape
wait_exit
pass
