#!/usr/bin/env bash
# Bookmarks on a real terminal: Ctrl-S marks the row and stores the resolved path, Ctrl-F
# keeps only bookmarked rows, a bookmark follows its entry to the parent directory, a link
# and its target share one bookmark, and a dot-file that is a symbolic link stays one.
. "$(dirname "$0")/lib.sh"
kyv_setup
marks=$T/home/.kyv_bookmarks
proj=$T/work/proj
mkdir -p "$proj/src" "$T/dots"
echo x > "$proj/src/main.c"
echo x > "$proj/readme.txt"
ln -s readme.txt "$proj/link.txt"
echo x > "$proj/victim.txt"
ln -s victim.txt "$proj/dangling.txt"
: > "$T/dots/bookmarks"
ln -s ../dots/bookmarks "$marks"

wait_mark() {  # wait_mark PATH CHAR
  poll_until 10 has_mark "$1" "$2" ||
    fail "row $1 has mark '$(mark "$1")', want '$2'"
}

kyv_start 100 30 "$proj"
wait_indexed
wait_paths "./src ./src/main.c ./readme.txt ./link.txt ./dangling.txt ./victim.txt"
rm "$proj/victim.txt"   # the link dangles from now on

# A link whose target is gone cannot be bookmarked.
type_text "dangling"
wait_paths "./dangling.txt"
keys C-s
settle   # the file must not change
[ "$(mark ./dangling.txt)" = " " ] || fail "a dangling link was bookmarked"
[ -s "$marks" ] && fail "a dangling link changed the file: $(cat "$marks")"
clear_query

# Ctrl-S on ./src: the row shows "*" and the file holds the absolute path.
type_text "src"
wait_paths "./src ./src/main.c"
list_row ./src | grep -q '\[D\]' || fail "./src is not the first row"
keys C-s
wait_mark ./src "*"
[ "$(mark ./src/main.c)" = " " ] || fail "the file below the bookmark is marked too"
[ "$(cat "$marks")" = "$proj/src" ] || fail "bookmarks file holds: $(cat "$marks")"
[ -L "$marks" ] || fail "the bookmarks dot-file is no longer a symbolic link"

# Ctrl-F: only bookmarked rows, the "[*] " tag and the label of the other state.
keys C-f
wait_row 0 '^\[\*\] Search: src$'
wait_row 29 '\^F:ALL'
wait_paths "./src"
clear_query
wait_paths "./src"

# Ctrl-U: the index is now relative to the parent, the bookmark still matches.
keys C-u
wait_indexed
wait_row 0 '^\[\*\] Search: ?$'
wait_paths "./proj/src"
wait_mark ./proj/src "*"
keys C-f
wait_paths "./proj ./proj/src ./proj/src/main.c ./proj/readme.txt ./proj/link.txt"
wait_mark ./proj/src "*"
[ "$(mark ./proj)" = " " ] || fail "./proj is marked"

# A link to a file bookmarks its target: both rows marked; Ctrl-S on the target removes it.
type_text "link"
wait_paths "./proj/link.txt"
keys C-s
clear_query
wait_mark ./proj/readme.txt "*"
wait_mark ./proj/link.txt "*"
[ "$(cat "$marks")" = "$(printf '%s\n' "$proj/src" "$proj/readme.txt")" ] || fail "after the link: $(cat "$marks")"
type_text "readme"
wait_paths "./proj/readme.txt"
keys C-s
clear_query
wait_mark ./proj/link.txt " "
wait_mark ./proj/readme.txt " "
[ "$(cat "$marks")" = "$proj/src" ] || fail "after removing: $(cat "$marks")"

# Removing the last bookmark empties the file through the link.
type_text "proj/src"
wait_paths "./proj/src ./proj/src/main.c"
keys C-s
wait_mark ./proj/src " "
[ -L "$marks" ] || fail "the bookmarks dot-file is no longer a symbolic link"
[ -s "$T/dots/bookmarks" ] && fail "the link's target still holds: $(cat "$T/dots/bookmarks")"
[ -z "$(ls -A "$T/dots" | grep -v '^bookmarks$')" ] || fail "a temporary file was left: $(ls -A "$T/dots")"
keys C-f
wait_row 0 '^\[\*\] Search: proj/src$'
wait_paths ""
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
