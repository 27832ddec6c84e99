#!/usr/bin/env bash
# Enter on a directory and Ctrl-U, alternating as fast as keys arrive, 500 times each: every
# key restarts the indexing run. Afterwards kyv still answers, its run ends, and the list is
# the directory it ended in. With a sanitizer build of kyv, no sanitizer report.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
. "$(dirname "$0")/lib_robust.sh" || exit 1
kyv_setup
PAIRS=500
BURST=50

# Directories only, so Enter always enters one whatever row comes first while the index
# fills: a chain of single directories above the start (an Enter that finds the list still
# empty does nothing, so the Ctrl-U after it climbs), and below the start a tree of 7
# directories per level, four levels deep (2800 entries).
chain=$T/work
for ((i = 0; i < PAIRS + 10; i++)); do chain+=/c; done
mkdir -p "$chain/start"
S=$chain/start
(cd "$S" && mkdir -p {a,b,c,d,e,f,g}/{a,b,c,d,e,f,g}/{a,b,c,d,e,f,g}/{a,b,c,d,e,f,g})

# A git that holds the status phase until released, so the header keeps the final count.
cat > "$T/bin/git" <<GIT
#!/bin/sh
while [ ! -e "$T/release" ]; do sleep 0.05; done
exit 1
GIT
chmod +x "$T/bin/git"

kyv_start 100 30 "$S"
wait_for "(indexing... 2800 files)" 60
# Half the pairs in bursts as fast as tmux delivers them (most of their Enters find the new
# run's list still empty), half one pair at a time once a directory row is shown again (those
# Enters go in).
for ((burst = 0; burst < PAIRS / 2 / BURST; burst++)); do
  set --
  for ((i = 0; i < BURST; i++)); do set -- "$@" Enter C-u; done
  keys "$@"
done
for ((i = 0; i < PAIRS / 2; i++)); do
  wait_row 1 '\[D\]' 60
  keys Enter C-u
done
# Typed after the last restart, so it stays: once shown, every key has been handled.
type_text "zq"
wait_row 0 "Search: zq" 120
pid=$(kyv_pid) || fail "kyv is gone after the storm"
D=$(readlink "/proc/$pid/cwd") || fail "cannot read kyv's directory"
[[ $D == "$T/work"* ]] || fail "kyv wandered out of the tree to $D"
want=$(find "$D" -mindepth 1 | wc -l)
echo "the storm ended in ${#D} bytes of path, with $want entries below"
keys BSpace BSpace
wait_row 0 "Search: +\(indexing\.\.\. $want files\)$" 60
touch "$T/release"
wait_indexed 60

# The list is the final directory: its first child (or nothing) in the first row, and a
# query for a name found only there lists exactly its entries with that name.
first=$(cd "$D" && find . -mindepth 1 -maxdepth 1 | LC_ALL=C sort | head -1)
if [ -n "$first" ]; then
  wait_row 1 "\[D\] \\$first( |$)" 10
  type_text "/a/"
  want_a=$(cd "$D" && find . -mindepth 1 -path '*/a/*' | wc -l)
  [ "$want_a" -le 28 ] && wait_paths "$(cd "$D" && find . -mindepth 1 -path '*/a/*')" 10
  clear_query
else
  wait_paths "" 10
fi
check_frame preview
quit_kyv
check_terminal_restored
grep -q "ThreadSanitizer\|AddressSanitizer\|runtime error" "$T/stderr" && fail "sanitizer report"
pass
