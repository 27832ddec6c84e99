#!/usr/bin/env bash
# The list follows the highlight: Down past the last row scrolls one row, Up above the first
# scrolls back, and a query that leaves fewer matches than rows shows all of them with the
# highlight clamped to the last.
. "$(dirname "$0")/lib.sh"
kyv_setup
for i in $(seq -w 1 40); do touch "$T/work/f$i"; done
touch "$T/work/zzz1" "$T/work/zzz2" "$T/work/zzz3"
hl() { list_attrs | awk '$2 == 37 && $3 == 46 { print $4 }'; }
hl_is() { [ "$(hl)" = "$1" ]; }
wait_hl() {
  poll_until 10 hl_is "$1" || fail "highlighted row is '$(hl)', want '$1'"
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
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
