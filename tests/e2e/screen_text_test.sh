#!/usr/bin/env bash
# What reaches the screen. A name's control bytes and the characters that reorder or hide
# text are drawn visibly and counted as drawn, at a width that shows the date and at one
# that cuts the name: the marker columns, the date and the preview's border stay in place.
# The preview shows a carriage return inside a line, drops the one of a CRLF line end, and
# draws a byte that is no UTF-8 as one mark without taking the next. What an outside program
# writes on the terminal is painted over by the next frame, Ctrl-L paints the whole screen,
# a Ctrl-K answer of blanks runs nothing, and each command's output starts on its own line.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
. "$(dirname "$0")/lib_robust.sh" || exit 1
kyv_setup
W=${T:?}/work

# Every control byte, in the middle of a name; then each character that reorders or hides.
NAMES=() SHOWN=()
for b in $(seq 1 31) 127; do
  printf -v name "k%02x\\$(printf %03o "$b")zzzzzzzzzz_end" "$b"
  if [ "$b" = 127 ]; then caret='?'; else printf -v caret "\\$(printf %03o $(( b + 64 )))"; fi
  NAMES+=("$name")
  SHOWN+=("./k$(printf %02x "$b")^${caret}zzzzzzzzzz_end")
done
n=0
for code in 200B 200C 200D 200E 200F 202A 202B 202C 202D 202E 2060 2066 2067 2068 2069 FEFF; do
  n=$(( n + 1 ))
  printf -v name "kz%02d\\u${code}zzz_end" "$n"
  NAMES+=("$name")
  SHOWN+=("./kz$(printf %02d "$n")<U+$code>zzz_end")
done
for name in "${NAMES[@]}"; do : > "$W/$name" || fail "cannot make $(printf %q "$name")"; done
# A name that would draw the marker columns of another row over its own.
touch "$W/README.md" "$W/zz"$'\r''?*     README.md'
printf 'crlf line\r\nmid\rcr\nbad\xffbyte\nlead\xc3(x\n' > "$W/kpreview.txt"

# check_rows LIST_WIDTH: the rows of the names in order, each exactly as drawn.
check_rows() {
  local width=$1 i line want
  for i in "${!SHOWN[@]}"; do
    line=$(row $(( i + 1 )))
    line=${line:0:$width}
    want="       ${SHOWN[$i]}"
    want=${want:0:$width}
    [ "${line:0:${#want}}" = "$want" ] || fail "list width $width, row $(( i + 1 )): '$line', not '$want'"
    if (( width >= 80 )); then
      [[ ${line:$(( width - 19 )):16} =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}$ ]] ||
        fail "list width $width, row $(( i + 1 )): the date is not in its columns: '$line'"
    fi
  done
}

kyv_start 160 60
wait_indexed
type_text "_end"
wait_row "${#SHOWN[@]}" "_end" 10
check_rows 80
check_frame preview
resize 40 60
wait_for_re "^ {7}\./k01\^Azzzzzz┌"
check_rows 20
check_frame preview
resize 160 60

clear_query
type_text "README"
wait_row 2 "README"
[[ $(row 1) == "       ./README.md "* || $(row 2) == "       ./README.md "* ]] ||
  fail "README.md is not drawn as itself: $(row 1) / $(row 2)"
screen | grep -qF '       ./zz^M?*     README.md' || fail "the name with a carriage return: $(screen)"

only_match "kpreview"
wait_for "│crlf line "
for want in "│mid^Mcr " "│bad"$'\xef\xbf\xbd'"byte " "│lead"$'\xef\xbf\xbd'"(x "; do
  screen | grep -qF -- "$want" || fail "the preview does not show '$want'"
done
screen | grep -qF "crlf line^M" && fail "the carriage return of a CRLF line is shown"

# The delete question names the file with "?" for each mark that would hide a character or
# turn the rest of the question around (the override and the zero-width space here).
for n in 10 01; do
  only_match "kz$n"
  keys C-d
  wait_for "(y/n)"
  screen | grep -qF "Delete './kz$n?zzz_end'? (y/n)" ||
    fail "the question does not show the mark of kz$n as '?': $(screen | grep -F '(y/n)')"
  keys n
  wait_gone "(y/n)"
done
quit_kyv

# An xclip that cannot reach a display says so on the terminal; the next frame paints it
# over. Text written on the terminal from outside stays until Ctrl-L.
cat > "$T/bin/xclip" <<EOF
#!/bin/sh
cat > /dev/null
echo "Error: Can't open display: (null)" >&2
touch "$T/calls/xclip.done"
exit 1
EOF
chmod +x "$T/bin/xclip"
KYV_STDERR=/dev/tty kyv_start 100 30
wait_indexed
type_text "README"
wait_highlight "./README.md"
keys C-x
wait_call xclip
type_text "."
wait_row 0 "^Search: README\.$"
clear_query
wait_row 0 "^Search: *$"
screen | grep -qF "Can't open display" && fail "xclip's message is still on the screen after the next frame"
printf 'OUTSIDE-TEXT' > "$(tmux -L "$SOCK" display -p -t kyv '#{pane_tty}')"
wait_for "OUTSIDE-TEXT"
keys C-l
wait_gone "OUTSIDE-TEXT"
check_frame preview
quit_kyv

# Ctrl-K: blanks run nothing (not the highlighted file as a program); two commands in a row
# each begin their output on a line of their own.
printf '#!/bin/sh\ntouch "%s"\n' "$T/calls/ran" > "$W/run_me.sh"
chmod +x "$W/run_me.sh"
kyv_start 100 30
wait_indexed
type_text "run_me"
wait_highlight "./run_me.sh"
for blanks in "   " $'\t '; do
  keys C-k
  wait_for "Command:"
  type_text "$blanks"
  keys Enter
  wait_gone "Command:"
done
keys C-k
wait_for "Command:"
type_text "echo first-output #"
keys Enter
wait_for "Press any key to continue..."
[ -e "$T/calls/ran" ] && fail "an answer of blanks ran the highlighted file"
keys x
wait_row 0 "^Search: run_me$"
keys C-k
wait_for "Command:"
type_text "echo second-output #"
keys Enter
wait_for "second-output"
screen | grep -q "^second-output$" || fail "the second command's output does not start a line: $(screen | grep -F second-output)"
keys x
wait_row 0 "^Search: run_me$"
quit_kyv
pass
