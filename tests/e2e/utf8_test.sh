#!/usr/bin/env bash
# Names and contents in UTF-8 on a UTF-8 terminal: shown as themselves in the list and the
# preview; letters outside ASCII cannot be typed and are never folded, while the ASCII part
# of a name still matches in any case.
. "$(dirname "$0")/lib.sh"
kyv_setup
w=$T/work
printf '日本語のテキスト\nsecond line\n' > "$w/日本.txt"
printf 'crème brûlée\n' > "$w/café.md"
touch "$w/plain.txt"
printf 'CAFÉ\n' > "$T/home/.kyv_history"

kyv_start 80 24 "$w" -LC_ALL LANG=C.UTF-8
wait_indexed
wait_paths "./日本.txt ./café.md ./plain.txt"

type_text "日本"
settle   # bytes from 128 up are no keys
row 0 | grep -qE '^Search: ?$' || fail "non-ASCII input reached the search line"
type_text ".txt"
wait_paths "./日本.txt ./plain.txt"
keys Up Up
clear_query
type_text "日本"   # ignored: the list still shows every entry
type_text "j"
wait_row 0 '^Search: j$'
wait_paths ""
clear_query
wait_paths "./日本.txt ./café.md ./plain.txt"
type_text "txt"
wait_paths "./日本.txt ./plain.txt"
# The first row is ./日本.txt (the order is the bytes' order: "p" < 0xE6).
[ "$(list_paths | head -1)" = "./plain.txt" ] && keys Down
wait_for "日本語のテキスト"
wait_for "second line"
screen | grep -q "│日本語のテキスト" || fail "the preview line is not drawn from the panel's first column"
clear_query

# The ASCII letters of a name fold: caf and CAF find café.md, shown unbroken.
for q in caf CAF; do
  type_text "$q"
  wait_paths "./café.md"
  wait_for "crème brûlée"
  list_row ./café.md | grep -q "^       \./café\.md" || fail "café.md drawn as '$(list_row ./café.md)'"
  type_text "É"   # ignored
  settle   # the search line must stay as typed
  row 0 | grep -qE "^Search: $q\$" || fail "É changed the search line: $(row 0)"
  clear_query
done

# É and é are different bytes: a recalled CAFÉ finds nothing, in either mode.
keys C-r
wait_row 0 '^Search: CAFÉ$'
wait_paths ""
keys C-e
wait_row 0 '^\[REGEX\] Search: CAFÉ$'
settle   # the list must stay empty
wait_paths ""
keys C-e
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
[ "$(cat "$T/home/.kyv_history")" = "CAFÉ" ] || fail "history holds $(cat "$T/home/.kyv_history")"
pass
