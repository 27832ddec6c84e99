#!/usr/bin/env bash
# The list follows the highlight: Down past the last row scrolls one row, Up above the first
# scrolls back, and a query that leaves fewer matches than rows shows all of them with the
# highlight clamped to the last. PageDown and PageUp move the highlight by one list height,
# Home and End to the first and last match; the list scrolls only as far as the highlight
# needs, as with Up and Down.
. "$(dirname "$0")/lib.sh"
kyv_setup
for i in $(seq -w 1 40); do touch "$T/work/f$i"; done
touch "$T/work/zzz1" "$T/work/zzz2" "$T/work/zzz3"
hl() { list_attrs | awk '$2 == 37 && $3 == 46 { print $4 }'; }
hl_is() { [ "$(hl)" = "$1" ]; }
wait_hl() {  # wait_hl PATH [AFTER]
  poll_until 10 hl_is "$1" || fail "${2:+after $2: }highlighted row is '$(hl)', want '$1'"
}

kyv_start 80 12   # ten list rows
wait_indexed
wait_hl ./f01
for i in $(seq 12); do keys Down; done
wait_hl ./f13
[ "$(list_paths | head -1)" = ./f04 ] || fail "after 12 Down the first row is $(list_paths | head -1)"
[ "$(list_paths | tail -1)" = ./f13 ] || fail "the highlighted row is not the last row"
for i in $(seq 10); do keys Up; done
wait_hl ./f03
[ "$(list_paths | head -1)" = ./f03 ] || fail "Up above the first row did not scroll back"

for i in $(seq 35); do keys Down; done
wait_hl ./f38
type_text "zzz"
wait_paths "./zzz1 ./zzz2 ./zzz3"
wait_hl ./zzz3
keys Up Up
wait_hl ./zzz1

# With a query the page keys move within the matches; with none they change nothing.
keys End
wait_hl ./zzz3 "End on three matches"
keys Home
wait_hl ./zzz1 "Home on three matches"
type_text "nothing"
wait_paths ""
keys NPage End PPage Home
clear_query
wait_hl ./f01 "the keys on no matches"

# Ten list rows, 43 matches: key | highlighted | first row
steps=(
  "NPage|./f11|./f02"
  "NPage|./f21|./f12"
  "PPage|./f11|./f11"
  "End|./zzz3|./f34"
  "NPage|./zzz3|./f34"
  "PPage|./f33|./f33"
  "Home|./f01|./f01"
  "PPage|./f01|./f01"
  "Down|./f02|./f01"
)
for s in "${steps[@]}"; do
  IFS='|' read -r key want first <<< "$s"
  keys "$key"
  wait_hl "$want" "$key"
  [ "$(list_paths | head -1)" = "$first" ] || fail "after $key the first row is $(list_paths | head -1), want $first"
done
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
