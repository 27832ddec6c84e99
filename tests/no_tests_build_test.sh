#!/usr/bin/env bash
# With -DBUILD_TESTING=OFF the project configures without GoogleTest, offers kyv, kyv_bench
# and the manual page, and no test target; the manual page builds.
#   no_tests_build_test.sh SOURCE_DIR
set -u
src=$1
T=$(mktemp -d "${TMPDIR:-/tmp}/kyv-notests-XXXXXX")
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src" -B "$T/build" -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  >"$T/log" 2>&1 || { cat "$T/log"; fail "configure without GoogleTest failed"; }
targets=$(cmake --build "$T/build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
for t in kyv kyv_bench kyv_docs; do
  grep -qx "$t" <<< "$targets" || fail "no target $t"
done
grep -qE '_test$|^kyv_test_support$' <<< "$targets" && fail "test targets are configured: $(grep -E '_test' <<< "$targets" | tr '\n' ' ')"
cmake --build "$T/build" --target kyv_docs >"$T/log" 2>&1 || { cat "$T/log"; fail "the manual page did not build"; }
gzip -t "$T/build/kyv.1.gz" || fail "kyv.1.gz is not a gzip file"
echo "1 passed, 0 failed"
