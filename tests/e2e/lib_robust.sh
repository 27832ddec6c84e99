# Helpers for the robustness scripts; source after lib.sh (and lib_actions.sh).
#   check_frame [preview]      the screen keeps to its rows: exactly the pane's row count,
#                              the header on row 0, the status bar on the last row, every
#                              list row blank or starting with its seven marks and "./";
#                              with "preview", the panel's border intact on every row; with
#                              "dialog", the one-line dialog's frame intact around its text
#   only_match FRAGMENT        empties the search line, types FRAGMENT and waits until the
#                              list holds exactly one row
#   tree_listing DIR           every path under DIR, NUL-separated and sorted
#   strays MARKER              the processes whose command line holds MARKER, one a line
#   wait_no_strays MARKER [secs]  until no process holds MARKER; fails naming the survivors

check_frame() {
  local with_preview=${1:-} rows width lines n=0 line list part last_char
  rows=$(pane_height)
  width=$(( $(pane_width) / 2 ))
  lines=$(screen; echo .)
  lines=${lines%.}
  [ "$(printf '%s' "$lines" | wc -l)" = "$rows" ] ||
    fail "the capture has $(printf '%s' "$lines" | wc -l) rows, the pane $rows"
  while IFS= read -r line; do
    if [ "$n" = 0 ]; then
      [[ $line =~ ^(\[[A-Z*]+\]\ )*Search: ]] || fail "row 0 is not the header: $line"
    elif [ "$n" = $(( rows - 1 )) ]; then
      [[ $line == '^V:Sort '* ]] || fail "the last row is not the status bar: $line"
    elif [ "$with_preview" = dialog ]; then
      if [[ $line == *"(y/n)"* ]]; then
        [[ $line =~ │\ Delete\ \' ]] || fail "row $n: the question is not inside its frame: $line"
        row $(( n - 1 )) | grep -q '┌' || fail "row $n: no frame above the question"
        row $(( n + 1 )) | grep -q '└' || fail "row $n: no frame below the question"
      fi
    else
      if [ -n "$with_preview" ]; then
        list=${line:0:$width}
        part=${line:$width}
        case ${part:0:1} in
          │|┌|└) ;;
          *) fail "row $n: the panel's left border is gone: $line" ;;
        esac
        last_char=${part: -1}
        case $last_char in
          │|┐|┘) ;;
          *) fail "row $n: the panel's right border is gone: $line" ;;
        esac
        [ "${#part}" = "$(( $(pane_width) - width ))" ] || fail "row $n: the panel is ${#part} wide: $line"
      else
        list=$line
      fi
      if [[ -n ${list// /} && ! $list =~ ^[\ MAD?][\ *]\ (\[D\]|\ \ \ )\ \./ ]]; then
        fail "row $n is not a list row (text ran onto it?): $line"
      fi
    fi
    n=$(( n + 1 ))
  done <<< "${lines%$'\n'}"
}

_list_count_is() { count=$(list_paths | wc -l); [ "$count" = "$1" ]; }
only_match() {
  local frag=$1 count=""
  clear_query
  type_text "$frag"
  wait_row 0 "Search: $frag" 10
  poll_until 10 _list_count_is 1 || fail "'$frag' gives $count rows, not one"
}

tree_listing() { (cd "$1" && find . -path ./.git -prune -o -print0 | sort -z); }

strays() { pgrep -a -f -- "$1" | grep -v "pgrep" || true; }

_no_strays() { [ -z "$(strays "$1")" ]; }
wait_no_strays() {
  poll_until "${2:-5}" _no_strays "$1" || fail "processes left behind: $(strays "$1")"
}
