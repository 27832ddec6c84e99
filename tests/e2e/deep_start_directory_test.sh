#!/usr/bin/env bash
# A start directory whose physical path is longer than 4095 bytes is refused before any
# screen, with one line on standard error and status 1.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup

# 17 directories of 250-byte names: more than 4095 bytes below $T/work/long.
name=$(printf 'd%.0s' $(seq 250))
(
  mkdir "$T/work/long" && cd "$T/work/long" || exit 1
  for i in $(seq 17); do mkdir "$name" && cd "$name" || exit 1; done
  touch inside.txt
) || fail "could not make the deep directory"
# kyv on a terminal of its own (script's), started down there by a shell that walks in one
# name at a time; a kyv that opened its screen would wait for keys until the time-out.
(
  cd "$T/work/long" || exit 99
  for i in $(seq 17); do cd "$name" || exit 99; done
  timeout 60 script -qec "$(printf %q "$KYV") 2> $(printf %q "$T/err")" /dev/null \
    < /dev/null > "$T/out"
)
status=$?
[ "$status" = 1 ] || fail "deep start directory: exit status $status, want 1"
[ "$(wc -l < "$T/err")" = 1 ] || fail "deep start directory: standard error holds $(cat "$T/err")"
grep -qF "kyv: the start directory's path is longer than 4095 bytes" "$T/err" ||
  fail "deep start directory: standard error holds $(cat "$T/err")"
grep -qF "Search:" "$T/out" && fail "deep start directory: the screen was opened"
pass
