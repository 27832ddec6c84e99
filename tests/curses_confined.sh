#!/usr/bin/env bash
# Fails when a file outside interface/ and ui/ includes the curses header.
src=$1
stray=$(grep -rlE '#include *[<"](n?curses|ncursesw/curses)\.h[>"]|#include *"ui/curses.hpp"' "$src" \
  | grep -vE "^$src/(interface|ui)/" || true)
if [ -n "$stray" ]; then
  echo "curses included outside interface/ and ui/:"; echo "$stray"; exit 1
fi
echo "1 passed, 0 failed"
