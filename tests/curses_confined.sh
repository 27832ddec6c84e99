#!/usr/bin/env bash
# Fails when a file outside interface/ and ui/ includes the curses header or names the
# curses window type.
src=$1
stray=$(grep -rlE '#include *[<"](n?curses|ncursesw/curses)\.h[>"]|#include *"ui/curses.hpp"|\bWINDOW\b|\b_win_st\b' "$src" \
  | grep -vE "^$src/(interface|ui)/" || true)
if [ -n "$stray" ]; then
  echo "curses included or its window type named outside interface/ and ui/:"; echo "$stray"; exit 1
fi
echo "1 passed, 0 failed"
