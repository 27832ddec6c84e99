#!/usr/bin/env bash
# Ctrl-X and Ctrl-Y hand xclip exactly the absolute paths or the file's bytes, with the
# arguments "-selection clipboard"; an xclip that reads nothing does not end kyv.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
W=${T:?}/work
mkdir -p "$W/a b" "$W/marks" "$W/dir_y"
touch "$W/a b/it's.txt" "$W/back\\nslash.txt"
for i in 01 02 03 04 05 06 07 08 09 10 11 12; do touch "$W/marks/m$i"; done
: > "$W/empty.bin"
printf 'a\0b\0\0c\n\0' > "$W/nul.bin"
printf 'line one\nline two' > "$W/nofinal.txt"
mkfifo "$W/pipe.fifo"
head -c 4000000 /dev/urandom > "$W/big.bin"
stand_in xclip stdin

# copy_check KEY QUERY ROW EXPECTED-FILE: types QUERY, waits for the highlight on ROW (a
# marked row has no highlight colours: ROW empty), presses KEY, compares xclip's input, and
# empties the search line again.
copy_check() {
  local key=$1 query=$2 row=$3 want=$4
  forget_call xclip
  [ -n "$query" ] && type_text "$query"
  [ -n "$row" ] && wait_highlight "$row"
  keys "$key"
  wait_call xclip
  [ "$(cat "$T/calls/xclip.args")" = $'-selection\nclipboard' ] \
    || fail "$key on $row: xclip args $(cat "$T/calls/xclip.args")"
  cmp -s "$want" "$T/calls/xclip.stdin" \
    || fail "$key on $row: xclip read $(od -c "$T/calls/xclip.stdin" | head -5)"
  [ "$(cat "$T/calls/xclip.cwd")" = "$W" ] || fail "$key: xclip ran in $(cat "$T/calls/xclip.cwd")"
  local i
  for ((i = 0; i < ${#query}; i++)); do keys BSpace; done
  wait_for_re "^Search: *($|\()"
}

kyv_start 100 30
wait_indexed
printf '%s' "$W/a b/it's.txt" > "$T/want"
copy_check C-x "it's" "./a b/it's.txt" "$T/want"
printf '%s' "$W/back\\nslash.txt" > "$T/want"
copy_check C-x 'back\n' './back\nslash.txt' "$T/want"
for f in empty.bin nul.bin nofinal.txt; do
  copy_check C-y "$f" "./$f" "$W/$f"
done

# Ctrl-Y on a directory starts nothing.
forget_call xclip
type_text "dir_y"
wait_highlight "./dir_y"
keys C-y
settle   # xclip must not start
[ -e "$T/calls/xclip.args" ] && fail "Ctrl-Y on a directory started xclip"
keys BSpace BSpace BSpace BSpace BSpace

# Ctrl-Y on a FIFO nobody writes to does not hang kyv.
type_text "pipe.fifo"
wait_highlight "./pipe.fifo"
keys C-y
type_text "x"
wait_for "Search: pipe.fifox"
for i in $(seq 10); do keys BSpace; done
wait_for_re "^Search: *$"

# Twelve marked from the bottom up: the first ten in marking order, one per line.
type_text "marks/m"
wait_highlight "./marks/m01"
for i in 1 2 3 4 5 6 7 8 9 10 11; do keys Down; done
wait_highlight "./marks/m12"
for i in 12 11 10 09 08 07 06 05 04 03 02; do keys C-Space Up; done
keys C-Space
wait_for "(12 selected)"
for i in 1 2 3 4 5 6 7; do keys BSpace; done
wait_for_re "^Search: *\(12 selected\)"
printf "$W/marks/m%s\n" 12 11 10 09 08 07 06 05 04 03 | head -c -1 > "$T/want"
copy_check C-x "" "" "$T/want"

# With marks and an empty list nothing is copied.
forget_call xclip
type_text "nomatchatall"
wait_for "Search: nomatchatall"
keys C-x
settle   # xclip must not start
[ -e "$T/calls/xclip.args" ] && fail "Ctrl-X with an empty list started xclip"
for i in $(seq 12); do keys BSpace; done
wait_for_re "^Search: *\("

# A marked entry removed by another program is skipped and still uses up its place.
rm "$W/marks/m11"
printf "$W/marks/m%s\n" 12 10 09 08 07 06 05 04 03 | head -c -1 > "$T/want"
copy_check C-x "" "" "$T/want"

# An xclip that exits without reading its input does not end kyv.
cat > "$T/bin/xclip" <<EOF
#!/bin/sh
touch "$T/calls/quick.done"
exit 0
EOF
type_text "big.bin"
wait_highlight "./big.bin"
keys C-y
wait_call quick
rm "$T/calls/quick.done"
keys BSpace BSpace BSpace BSpace BSpace BSpace BSpace
type_text "it's"
wait_highlight "./a b/it's.txt"
keys C-x
wait_call quick
type_text "x"
wait_for "Search: it'sx"
quit_kyv
pass
