#!/usr/bin/env bash
# run_fuzz.sh FUZZER CORPUS ARTIFACTS SECONDS MAX_LEN: runs FUZZER for SECONDS over a copy of
# CORPUS (the committed seeds stay as they are); fails on a crash, a leak, a sanitizer report
# or a slow input, whose input is kept in ARTIFACTS.
set -u
fuzzer=$1 corpus=$2 artifacts=$3 seconds=$4 max_len=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/kyv-fuzz-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cp -R "$corpus/." "$work/" || exit 1
mkdir -p "$artifacts" || exit 1
# One input longer than this is a hang: the search line would freeze the program.
per_input_seconds=5
# A fixed seed: every run explores the same sequence of inputs, as far as its time allows,
# so a machine slower than the one it was tried on sees a prefix of what was tried.
"$fuzzer" -seed=1 -max_total_time="$seconds" -max_len="$max_len" -timeout="$per_input_seconds" \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$work"
status=$?
[ $status -eq 0 ] || echo "fuzzing failed (status $status); inputs kept in $artifacts" >&2
exit $status
