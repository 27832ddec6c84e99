#!/usr/bin/env bash
# Runs CTest in each build folder given; exits non-zero when any suite failed.
set -u
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
status=0
for dir in "$@"; do
  echo "=== tests in $dir"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 </dev/null || status=1
done
exit $status
