#!/usr/bin/env bash
# PageDown and PageUp move the highlight by one list height, Home and End to the first and
# last match; the list scrolls only as far as the highlight needs, as with Up and Down.
. "$(dirname "$0")/lib.sh"
kyv_setup
for i in $(seq -w 1 40); do touch "$T/work/f$i"; done
touch "$T/work/zzz1" "$T/work/zzz2" "$T/work/zzz3"
hl() { list_attrs | awk '$2 == 37 && $3 == 46 { print $4 }'; }
hl_is() { [ "$(hl)" = "$1" ]; }
wait_hl() {
  poll_until 10 hl_is "$1" || fail "after $2: highlighted row is '$(hl)', want '$1'"
}

kyv_start 80 12   # ten list rows, 43 matches
wait_indexed
wait_hl ./f01 start
# key | highlighted | first row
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

# With a query the keys move within the matches; with none they change nothing.
type_text "zzz"
wait_paths "./zzz1 ./zzz2 ./zzz3"
keys End
wait_hl ./zzz3 "End on three matches"
keys Home
wait_hl ./zzz1 "Home on three matches"
type_text "nothing"
wait_paths ""
keys NPage End PPage Home
clear_query
wait_hl ./f01 "the keys on no matches"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
