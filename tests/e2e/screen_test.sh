#!/usr/bin/env bash
# The frame on a real terminal: both header forms and the tag order, the status bar at 80
# and 100 columns, status letters and the colour precedence of rows, the help window, the
# confirmation's width rule and the command prompt's width.
. "$(dirname "$0")/lib.sh"
kyv_setup
w=$T/work
mkdir -p "$w/newdir" "$w/olddir"
touch "$w/modified.txt" "$w/new.txt" "$w/plain.txt" "$w/q"
long=$(printf 'n%.0s' $(seq 70))
touch "$w/$long"
# A git that holds the status phase (and so the end of the run) until released, then
# reports modified.txt as M and new.txt and newdir as untracked.
cat > "$T/bin/git" <<GIT
#!/bin/sh
while [ ! -e "$T/release" ]; do sleep 0.05; done
case "\$*" in
  *rev-parse*) printf '%s\n\n' "$w" ;;
  *ls-files*) ;;
  *" status "*) printf ' M modified.txt\0?? new.txt\0?? newdir/\0' ;;
  *) exit 1 ;;
esac
GIT
chmod +x "$T/bin/git"
bar() { printf '^V:Sort %s | ^P:Preview | ^S:Bookmark | ^F:%s | ^E:%s | ?:Help | ^C:Quit' "$@"; }
attrs_of() { list_attrs "${2:-}" | awk -v p="$1" '$4 == p { print $1, $2, $3 }'; }

kyv_start 100 30
# Indexing form: the count of entries, no sort tag even after Ctrl-V.
wait_row 0 '^Search:  \(indexing\.\.\. 7 files\)$'
keys C-v C-e C-f
type_text "abc"
wait_row 0 '^\[REGEX\] \[\*\] Search: abc \(indexing\.\.\. 7 files\)$'
wait_row 29 "^$(bar SIZE ALL FUZZY | sed 's/[][^.*|?]/\\&/g')\$"
touch "$T/release"
# Complete form: sort, regex and bookmarks tags in that order.
wait_row 0 '^\[SIZE\] \[REGEX\] \[\*\] Search: abc$' 20
# The status bar fills the row in its colours at 100 columns.
last=$(tmux -L "$SOCK" capture-pane -e -N -p -t kyv | tail -1)
[ "$last" = "$(printf '\e[1m\e[37m\e[44m%-100s' "$(bar SIZE ALL FUZZY)")" ] || fail "status bar at 100 columns: $(printf '%s' "$last" | cat -v)"
keys C-v C-v C-e C-f
clear_query
wait_row 0 '^Search: ?$'
wait_row 29 "^$(bar NAME '\*ONLY' REGEX | sed 's/[][^.|?]/\\&/g')\$"

# Status letters and row colours: M green, ? red (a directory too, without bold), a
# directory blue and bold, the highlighted row white on cyan and bold; a bookmark's magenta
# outranks M; the selection's yellow on black outranks the highlight.
wait_for_re "^M      \./modified\.txt"
wait_for_re "^\?  \[D\] \./newdir"
wait_for_re "^\?      \./new\.txt"
keys Down Down Down Down Down Down Down Down   # the highlight to the last row, ./q
attrs_are() { [ "$(attrs_of "$1")" = "$2" ]; }
poll_until 10 attrs_are ./q "1 37 46"
[ "$(attrs_of ./newdir)" = "0 31 49" ] || fail "untracked directory drawn as $(attrs_of ./newdir)"
[ "$(attrs_of ./olddir)" = "1 34 49" ] || fail "directory drawn as $(attrs_of ./olddir)"
[ "$(attrs_of ./new.txt)" = "0 31 49" ] || fail "untracked file drawn as $(attrs_of ./new.txt)"
[ "$(attrs_of ./modified.txt)" = "0 32 49" ] || fail "modified file drawn as $(attrs_of ./modified.txt)"
[ "$(attrs_of ./plain.txt)" = "0 39 49" ] || fail "plain file drawn as $(attrs_of ./plain.txt)"
type_text "modified"
wait_paths "./modified.txt"
[ "$(attrs_of ./modified.txt)" = "1 37 46" ] || fail "highlighted row drawn as $(attrs_of ./modified.txt)"
keys C-s
clear_query
wait_for_re "^M\*     \./modified\.txt"
[ "$(attrs_of ./modified.txt)" = "0 35 49" ] || fail "bookmarked M row drawn as $(attrs_of ./modified.txt)"
keys C-Space   # the highlighted row is the first one, ./newdir
wait_for "(1 selected)"
[ "$(attrs_of ./newdir)" = "0 33 40" ] || fail "selected highlighted row drawn as $(attrs_of ./newdir)"
keys C-Space
wait_gone "(1 selected)"
[ "$(attrs_of ./newdir)" = "1 37 46" ] || fail "highlighted row drawn as $(attrs_of ./newdir)"

# 80 columns: the status bar is exactly the width.
resize 80 24
wait_row 23 "^$(bar NAME '\*ONLY' REGEX | sed 's/[][^.|?]/\\&/g')\$"

# The help window: 55 columns from column 12, rows 1 to 22, its text from column 14.
keys "?"
wait_for "Shortcuts"
help=(
  "Up/Down      : Navigate"
  "Enter        : Open file/directory"
  "Ctrl-X       : Copy path to clipboard"
  "Ctrl-Y       : Yank (copy) file contents"
  "Ctrl-B       : Backup file with timestamp"
  "Ctrl-D       : Delete selected item(s)"
  "Ctrl-P       : Toggle preview panel"
  "Ctrl-R       : Search history"
  "Ctrl-S       : Toggle bookmark"
  "Ctrl-F       : Show bookmarks only"
  "Ctrl-Space   : Multi-select"
  "Ctrl-E       : Toggle regex search"
  "Ctrl-V       : Change sort mode"
  "Ctrl-U       : Go to parent directory"
  "Ctrl-K       : Run command on file"
  ":ext         : Filter by extension (e.g. :py)"
  "Ctrl-C/Esc   : Quit"
  "?            : Toggle this help"
)
r=$(row 1); [ "${r:12:1}" = "┌" ] && [ "${r:66:1}" = "┐" ] || fail "help window's top border not at columns 12 to 66"
r=$(row 2); [ "${r:12:23}" = "│                     S" ] || fail "Shortcuts not at column 34"
r=$(row 3); [ "${r:12:1}" = "│" ] && [ "${r:66:1}" = "│" ] || fail "help window's sides not at columns 12 and 66"
for i in "${!help[@]}"; do
  r=$(row $((i + 4)))
  line=${help[$i]}
  [ "${r:12:$(( ${#line} + 2 ))}" = "│ $line" ] || fail "help row $((i + 3)): '${r:12:55}'"
done
r=$(row 22); [ "${r:12:1}" = "└" ] && [ "${r:66:1}" = "┘" ] || fail "help window's bottom border not on row 22"
type_text "q"
wait_gone "Shortcuts"
row 0 | grep -qE '^Search: ?$' || fail "the key that closed the help reached the search line"

# The confirmation: "Delete './q'?" is 13 characters, so the box is 21 wide from column 29
# on row 10; only y, Y, n, N and Esc decide.
type_text "q"
wait_paths "./q"
keys C-d
wait_for "Delete './q'? (y/n)"
r=$(row 10); [ "${r:29:1}${r:49:1}" = "┌┐" ] || fail "confirmation's top border not at columns 29 to 49"
r=$(row 11); [ "${r:29:21}" = "│ Delete './q'? (y/n)" ] || fail "confirmation row: '${r:29:30}'"
r=$(row 12); [ "${r:29:1}${r:49:1}" = "└┘" ] || fail "confirmation's bottom border not at columns 29 to 49"
keys Enter Space
type_text "q"
settle   # these keys must leave the question open
screen | grep -qF "Delete './q'? (y/n)" || fail "a key other than y or n closed the confirmation"
type_text "n"
wait_gone "Delete './q'?"
[ -e "$w/q" ] || fail "n deleted the file"
clear_query
# A message longer than the screen allows: the box is 76 wide and "(y/n)" still shows.
type_text "nnnnnnnnnn"
wait_paths "./${long:0:31}"   # cut at the list's 40 columns
keys C-d
wait_for "(y/n)"
r=$(row 11)
[ "${r:77:1}" = ")" ] || fail "the closing parenthesis is not on the box's last column"
[ "${r:2:76}" = "│ Delete './${long:0:58} (y/n)" ] || fail "cut confirmation row: '${r:0:80}'"
keys Escape
wait_gone "(y/n)"
[ -e "$w/$long" ] || fail "Esc deleted the file"
clear_query

# The command prompt: from column 10 on 80 columns; 56 wide from column 2 on 60 columns;
# Enter alone runs nothing.
keys C-k
wait_for "Command:"
r=$(row 10); [ "${r:10:1}${r:69:1}" = "┌┐" ] || fail "prompt not at columns 10 to 69 on 80 columns"
keys Enter
wait_gone "Command:"
resize 60 24
wait_row 23 '^\^V:Sort NAME'
keys C-k
wait_for "Command:"
r=$(row 10); [ "${r:2:1}${r:57:1}" = "┌┐" ] || fail "prompt not at columns 2 to 57 on 60 columns"
r=$(row 11); [ "${r:2:11}" = "│ Command: " ] || fail "prompt row: '${r:0:60}'"
keys Enter
wait_gone "Command:"
settle   # no command may run
screen | grep -q "Press any key" && fail "an empty command was run"
wait_row 0 '^Search: ?$'

# Screens too small for a dialog: the help shows nothing and the next key is the loop's;
# the confirmation answers no, so nothing is deleted.
resize 60 20
wait_row 19 '^\^V:Sort NAME'
keys "?"
type_text "q"
wait_row 0 '^Search: q$'
screen | grep -q "Shortcuts" && fail "the help was drawn on 20 rows"
wait_paths "./q"
resize 60 1
wait_row 0 '^\^V:Sort NAME'   # the status bar takes the one row once kyv has the new size
keys C-d
type_text "y"
resize 60 20
wait_row 0 '^Search: qy$'
[ -e "$w/q" ] || fail "a confirmation that could not be shown answered yes"

# One row short of a dialog: the window starts at row 0, is shown cut at the bottom edge
# and takes the keys.
resize 60 21
wait_row 20 '^\^V:Sort NAME'
keys "?"
wait_row 1 'Shortcuts'
wait_row 20 'Toggle this help'
type_text "x"
wait_gone "Shortcuts"
wait_row 0 '^Search: qy$'   # the key closed the help and was not typed
keys BSpace
wait_paths "./q"
resize 60 2
wait_row 1 '^\^V:Sort NAME'
keys C-d
wait_row 1 '\(y/n\)'
type_text "n"
wait_row 1 '^\^V:Sort NAME'
[ -e "$w/q" ] || fail "no at a cut confirmation deleted the file"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
