#!/usr/bin/env bash
# In a real git repository the list shows the status letters in the first column once the
# run is complete: M in green, ? in red, A without a colour of its own, clean rows blank.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
command -v git >/dev/null || fail "git is needed"
W=${T:?}/work
export HOME=$T/home GIT_CONFIG_NOSYSTEM=1
g() { git -C "$W" -c user.name=t -c user.email=t@t "$@" >/dev/null 2>&1 || fail "git $*"; }
mkdir -p "$W/adir" "$W/bdir" "$W/newdir"
echo a > "$W/adir/kept.txt"
echo a > "$W/bdir/a_clean.txt"
echo m > "$W/bdir/mod.txt"
echo c > "$W/clean.txt"
echo t > "$W/tracked.txt"
g init -q
g add adir bdir clean.txt tracked.txt
g commit -q -m base
echo changed >> "$W/tracked.txt"
echo changed >> "$W/bdir/mod.txt"
echo u > "$W/untracked.txt"
echo n > "$W/newdir/loose.txt"
echo s > "$W/staged.txt"
g add staged.txt

# row_line PATH: the escaped screen line of the row showing PATH as a whole word.
row_line() { screen_attrs | grep -E -- "$(printf '%s' "$1" | sed 's/\./\\./g')( |"$'\e'"|$)" | head -1; }
# The row's first column, escapes removed.
row_letter() { row_line "$1" | sed 's/\x1b\[[0-9;]*m//g' | cut -c1; }

kyv_start 120 24 "$W" GIT_CONFIG_NOSYSTEM=1
wait_indexed 20
wait_highlight "./adir"

for want in "M ./bdir" "M ./tracked.txt" "? ./untracked.txt" "? ./newdir" "A ./staged.txt" \
            "_ ./clean.txt" "_ ./adir/kept.txt"; do
  letter=${want%% *} path=${want#* }
  [ "$letter" = _ ] && letter=" "
  got=$(row_letter "$path")
  [ "$got" = "$letter" ] || fail "$path: letter '$got', want '$letter'"
done
# Colours: green foreground for M, red for ?, the directory's blue given way to red.
row_line "./tracked.txt" | grep -qF $'\e[32mM' || fail "M row not green: $(row_line ./tracked.txt | cat -v)"
row_line "./bdir" | grep -qF $'\e[32mM' || fail "M directory not green: $(row_line ./bdir | cat -v)"
row_line "./untracked.txt" | grep -qF $'\e[31m?' || fail "? row not red: $(row_line ./untracked.txt | cat -v)"
row_line "./newdir" | grep -qF $'\e[31m?' || fail "? directory not red: $(row_line ./newdir | cat -v)"
for path in ./staged.txt ./clean.txt; do
  row_line "$path" | grep -qE $'\e\\[3[12]m' && fail "$path coloured: $(row_line "$path" | cat -v)"
done

# Inside a subdirectory of the repository each entry still gets its own file's letter.
type_text "bdir"
wait_highlight "./bdir"
keys Enter
wait_for "./mod.txt"
wait_indexed 20
[ "$(row_letter ./mod.txt)" = M ] || fail "./mod.txt in the subdirectory: '$(row_letter ./mod.txt)'"
[ "$(row_letter ./a_clean.txt)" = " " ] || fail "./a_clean.txt in the subdirectory: '$(row_letter ./a_clean.txt)'"
row_line "./mod.txt" | grep -qF $'\e[32mM' || fail "M row not green in the subdirectory"
quit_kyv
pass
