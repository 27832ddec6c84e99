#!/usr/bin/env bash
# Queries typed on a real terminal: substring in any letter case, a type filter that lets
# directories through, regular expressions against the stored "./" paths, a pattern that
# does not compile, and the mode shown in the header and the status bar.
. "$(dirname "$0")/lib.sh"
kyv_setup
w=$T/work
mkdir -p "$w/src/py" "$w/docs"
for f in src/main.py src/Main.c docs/readme.md "a(b.txt" tool.PY domain.txt star.c; do
  echo x > "$w/$f"
done
kyv_start 100 30
wait_indexed
wait_paths "./src ./src/py ./docs ./src/main.py ./src/Main.c ./docs/readme.md ./a(b.txt ./tool.PY ./domain.txt ./star.c"

# Substring search: case ignored both ways, no wildcards.
for q in main MAIN; do
  type_text "$q"
  wait_row 0 "^Search: $q\$"
  wait_paths "./src/main.py ./src/Main.c ./domain.txt"
  clear_query
done
type_text "*.c"
wait_paths ""
clear_query
type_text "./"
wait_paths "./src ./src/py ./docs ./src/main.py ./src/Main.c ./docs/readme.md ./a(b.txt ./tool.PY ./domain.txt ./star.c"
clear_query

# Type filters: directories pass every filter, the extension in any case, a text before
# the colon narrows; a lone colon filters nothing; a dotted extension matches no file.
type_text ":py"
wait_paths "./src ./src/py ./docs ./src/main.py ./tool.PY"
clear_query
type_text "src:py"
wait_paths "./src ./src/py ./src/main.py"
clear_query
type_text "main:"
wait_paths "./src/main.py ./src/Main.c ./domain.txt"
clear_query
type_text ":tar.gz"
wait_paths "./src ./src/py ./docs"
clear_query

# Regular expressions: the "[REGEX] " tag, the label of the other mode, anchoring on "./".
keys C-e
wait_row 0 '^\[REGEX\] Search: ?$'
wait_row 29 '\^E:FUZZY'
type_text '^\./src/'
wait_row 0 '^\[REGEX\] Search: \^\\\./src/$'
wait_paths "./src/py ./src/main.py ./src/Main.c"
clear_query
type_text "^src"
wait_row 0 '^\[REGEX\] Search: \^src$'
wait_paths ""
clear_query
type_text "README"
wait_paths "./docs/readme.md"
clear_query
# An empty pattern lists everything, as the substring search does.
wait_paths "./src ./src/py ./docs ./src/main.py ./src/Main.c ./docs/readme.md ./a(b.txt ./tool.PY ./domain.txt ./star.c"

# "a(" is a plain substring in one mode and a pattern that does not compile in the other.
type_text "a("
wait_paths ""
keys C-e
wait_row 0 '^Search: a\($'
wait_row 29 '\^E:REGEX'
wait_paths "./a(b.txt"
keys C-e
wait_row 0 '^\[REGEX\] Search: a\($'
wait_paths ""
keys C-e
wait_paths "./a(b.txt"

keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
