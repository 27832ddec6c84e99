#!/usr/bin/env bash
# The preview panel on a real terminal: a text file clipped to the panel, a binary file's
# notice with the size of what a link leads to, a directory and a link to one listed, an
# unreadable file, an entry gone since indexing, a named pipe that never stalls the list, a resize and Ctrl-P.
. "$(dirname "$0")/lib.sh"
kyv_setup
w=$T/work
mkdir -p "$w/dir1"
touch "$w/dir1/inner_a" "$w/dir1/inner_b"
ln -s dir1 "$w/dirlink"
for i in $(seq -w 1 30); do
  echo "line $i abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
done > "$w/text.txt"
{ printf 'head'; head -c 1532 /dev/zero; } > "$w/blob.bin"
ln -s blob.bin "$w/bloblink"
echo secret > "$w/locked.txt"
chmod 000 "$w/locked.txt"
mkfifo "$w/fifo"
echo x > "$w/vanished.txt"

show() {  # show QUERY PATH: narrow the list to PATH so that it is highlighted
  clear_query
  type_text "$1"
  wait_paths "$2"
}
panel() {  # panel ROW COLUMN [COUNT]: screen text of the panel's ROW from screen COLUMN on
  local r
  r=$(row $(( $1 + 1 )))
  if [ $# -gt 2 ]; then printf '%s' "${r:$2:$3}"; else printf '%s' "${r:$2}"; fi
}

kyv_start 80 24
wait_indexed
rm "$w/vanished.txt"

# A text file: rows 1 to 19 of a 22-row panel, each clipped to 38 bytes from column 1.
show "text.txt" "./text.txt"
wait_for "line 01 abcdefghijklmnopqrstuvwxyz0123"
for i in $(seq 1 19); do
  want=$(sed -n "${i}p" "$w/text.txt" | cut -c1-38)
  [ "$(panel "$i" 41 38)" = "$want" ] || fail "panel row $i: '$(panel "$i" 41)'"
  [ "$(panel "$i" 79)" = "│" ] || fail "panel row $i runs over the border"
done
panel 20 41 | grep -q line && fail "a 20th line was drawn"

# A binary file and a link to it: the notice and the size of the file itself.
show "blob.bin" "./blob.bin"
wait_for "[Binary file]"
wait_for "Size: 1.5KB"
screen | grep -q head && fail "the text of a binary file was shown"
show "bloblink" "./bloblink"
wait_for "Size: 1.5KB"   # the link itself has 8 bytes

# A directory, and a link to one, which the list shows as a file.
show "dirlink" "./dirlink"
list_row ./dirlink | grep -q '\[D\]' && fail "the link is shown as a directory"
wait_for "[Directory]"
wait_for "inner_a"
wait_for "inner_b"
show "dir1" "./dir1 ./dir1/inner_a ./dir1/inner_b"
[ "$(panel 1 41)" = "[Directory]                           │" ] || fail "directory notice: '$(panel 1 41)'"
panel 3 42 | grep -qE '^inner_[ab] ' || fail "first name not at panel row 3, column 2: '$(panel 3 41)'"

# An unreadable file (permissions mean nothing to root).
if [ "$(id -u)" != 0 ]; then
  show "locked" "./locked.txt"
  wait_for "Cannot open file"
fi

# An entry that has gone since it was indexed.
show "vanished" "./vanished.txt"
wait_for "Cannot stat file"

# A named pipe is not opened: a notice, and the list stays live while it is highlighted.
show "fifo" "./fifo"
wait_for "[Named pipe]"
type_text "zz"
wait_row 0 '^Search: fifozz$'
wait_paths ""
keys BSpace BSpace
wait_paths "./fifo"

# A resize redraws the panel for the same entry with the new geometry.
show "text.txt" "./text.txt"
wait_for "line 01 abcdefghijklmnopqrstuvwxyz0123"
resize 100 30
wait_for "line 01 abcdefghijklmnopqrstuvwxyz0123456789ABCD"
[ "$(panel 25 51 48)" = "$(sed -n 25p "$w/text.txt" | cut -c1-48)" ] || fail "after the resize: '$(panel 25 51)'"

# Ctrl-P twice: the panel goes, the list takes the width, the panel comes back.
keys C-p
wait_gone "line 01"
wait_for_re "^       \./text\.txt +[0-9.]+KB 20[0-9-]+ [0-9:]+ *$"
keys C-p
wait_for "line 01 abcdefghijklmnopqrstuvwxyz0123456789ABCD"
keys Escape
wait_exit
[ "$EXIT_STATUS" = 0 ] || fail "exit status $EXIT_STATUS"
pass
