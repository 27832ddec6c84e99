#!/usr/bin/env bash
# Typing, Backspace, the 255-byte cap, "?" never typed, keys that must do nothing.
. "$(dirname "$0")/lib.sh"
kyv_setup
touch "$T/work/alpha.txt" "$T/work/beta.txt"
kyv_start 300 30
wait_for "alpha.txt"

type_text "alp"
wait_for "Search: alp"
keys BSpace
wait_for_re "Search: al( |$)"
keys C-h F5 Home End PageDown
type_text "é日"
settle   # these keys must change nothing
screen | head -1 | grep -qE "Search: al( |$)" || fail "unlisted keys or bytes from 128 up changed the search line"

# "?" opens the help instead of being typed; any key closes it.
type_text "?"
wait_for "Shortcuts"
type_text "q"
wait_gone "Shortcuts"
screen | head -1 | grep -q "al?" && fail "? was typed into the search line"
screen | head -1 | grep -q "alq" && fail "the key that closed the help was typed"

# At 255 bytes further characters are dropped; Backspace still works.
keys BSpace BSpace
type_text "$(printf 'z%.0s' $(seq 300))"
wait_for "$(printf 'z%.0s' $(seq 255))"
zs=$(screen | head -1 | tr -cd z | wc -c)
[ "$zs" -eq 255 ] || fail "search line holds $zs bytes, want 255"
keys BSpace
wait_for_re "Search: z{254}( |$)"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
