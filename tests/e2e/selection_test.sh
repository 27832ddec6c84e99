#!/usr/bin/env bash
# The multi-selection on a real terminal: Ctrl-Space (NUL) marks and unmarks rows, the header
# counts them, the marks stay on the entries through a Ctrl-V re-sort, Ctrl-D answered y
# deletes exactly the marked entries, and a restart drops the selection so that a later
# Ctrl-D never stands for entries that were not marked.
. "$(dirname "$0")/lib.sh"
kyv_setup
w=$T/work
mkdir -p "$w/sub"
# Sizes that turn the name order around under the size sort.
printf '%05000d' 0 > "$w/a.txt"
printf '%04000d' 0 > "$w/b.txt"
printf '%03000d' 0 > "$w/c.txt"
printf '%02000d' 0 > "$w/d.txt"
printf '%01000d' 0 > "$w/e.txt"
echo x > "$w/sub/s1.txt"
echo x > "$w/sub/s2.txt"
all="./sub ./sub/s1.txt ./sub/s2.txt ./a.txt ./b.txt ./c.txt ./d.txt ./e.txt"

selected() { list_attrs | awk '$2 == 33 && $3 == 40 { print $4 }' | sort | tr '\n' ' '; }
selected_are() { [ "$(selected)" = "$1" ]; }
wait_selected() {  # wait_selected "P ..." : exactly these rows drawn in the selection colours
  local want
  want=$(tr ' ' '\n' <<< "$1" | grep -v '^$' | sort | tr '\n' ' ')
  poll_until 10 selected_are "$want" || fail "rows drawn as selected: [$(selected)], want [$want]"
}
first_row_is() { [ "$(list_paths | head -1)" = "$1" ]; }
go_to() {  # go_to PATH: a query that puts PATH on the first row, and the highlight there
  local i
  clear_query
  type_text "${1#./}"
  poll_until 10 first_row_is "$1"
  [ "$(list_paths | head -1)" = "$1" ] || fail "$1 is not on the first row"
  for ((i = 0; i < 10; i++)); do keys Up; done
}

kyv_start 100 30
wait_indexed
wait_paths "$all"

# Twice on a row: marked, then unmarked.
go_to ./b.txt
keys C-Space
wait_row 0 '^Search: b\.txt  \(1 selected\)$'
wait_selected "./b.txt"
keys C-Space
wait_gone "selected)"
wait_selected ""
clear_query

# Mark b, c and e, unmark c: the count and the colours follow.
for p in ./b.txt ./c.txt ./e.txt; do go_to $p; keys C-Space; done
wait_row 0 '\(3 selected\)'
go_to ./c.txt
keys C-Space
wait_row 0 '\(2 selected\)'
clear_query
wait_selected "./b.txt ./e.txt"

# Ctrl-V re-sorts the index: the marks stay on the same entries.
keys C-v
wait_row 0 '^\[SIZE\] Search:   \(2 selected\)$'
wait_row 29 '\^V:Sort SIZE'
wait_selected "./b.txt ./e.txt"
keys C-v
wait_row 0 '^\[DATE\] Search:'
wait_selected "./b.txt ./e.txt"

# Ctrl-D asks about the selection; y deletes exactly the marked entries, not the
# highlighted one.
go_to ./d.txt
keys C-d
wait_for "Delete selected files? (y/n)"
type_text "y"
wait_gone "Delete selected"
wait_indexed
wait_row 0 '^\[DATE\] Search: d\.txt$'
clear_query
wait_paths "./sub ./sub/s1.txt ./sub/s2.txt ./a.txt ./c.txt ./d.txt"
[ -e "$w/b.txt" ] || [ -e "$w/e.txt" ] && fail "a marked file was not deleted"
for f in a.txt c.txt d.txt sub/s1.txt sub/s2.txt; do
  [ -e "$w/$f" ] || fail "$f was deleted without being marked"
done
row 0 | grep -q "selected)" && fail "the selection outlived the delete"

# Across a restart: marks made here are dropped by Enter on a directory and by Ctrl-U.
go_to ./a.txt
keys C-Space
go_to ./c.txt
keys C-Space
wait_row 0 '\(2 selected\)'
type_text "sub"
go_to ./sub
keys Enter
wait_indexed
wait_paths "./s1.txt ./s2.txt"
row 0 | grep -q "selected)" && fail "Enter on a directory kept the selection"
wait_selected ""
keys C-d
wait_for_re "Delete '\./s[12]\.txt'\? \(y/n\)"
type_text "n"
wait_gone "Delete '"
keys C-u
wait_indexed
wait_paths "./sub ./sub/s1.txt ./sub/s2.txt ./a.txt ./c.txt ./d.txt"
row 0 | grep -q "selected)" && fail "Ctrl-U kept the selection"
wait_selected ""
# With nothing marked, Ctrl-D names the highlighted entry; n keeps everything.
go_to ./d.txt
keys C-d
wait_for "Delete './d.txt'? (y/n)"
type_text "n"
wait_gone "Delete '"
for f in a.txt c.txt d.txt sub/s1.txt sub/s2.txt; do
  [ -e "$w/$f" ] || fail "$f was deleted after the restart"
done
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
