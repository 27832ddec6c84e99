#!/usr/bin/env bash
# The command line: --help and --version print and end with 0; a start directory is used as
# if kyv had been started in it; a name that is not a directory, an unknown option or more
# than one argument end with 2 and a message on standard error, before any screen.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
mkdir -p "$T/work/sub/deeper" "$T/work/-dash"
touch "$T/work/sub/inner.txt" "$T/work/sub/deeper/far.txt" "$T/work/top.txt" "$T/work/-dash/d.txt"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$KYV_BUILD_DIR/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $KYV_BUILD_DIR/CMakeCache.txt"

# Runs kyv with no terminal (stdin from /dev/null) in $T/work; a kyv that went on to start
# its screen would wait for keys, so the guard's time-out ends it and the case fails.
run_plain() {
  (cd "$T/work" && timeout 60 "$KYV" "$@" </dev/null >"$T/out" 2>"$T/err")
  status=$?
}

# args | status | stdout holds | stderr holds ("-" for empty)
cases=(
  "--help|0|usage: kyv [DIRECTORY]|-"
  "-h|0|PageDown|-"
  "--version|0|kyv $version|-"
  "-V|0|kyv $version|-"
  "-x|2|-|usage: kyv [DIRECTORY]"
  "--frobnicate|2|-|usage: kyv [DIRECTORY]"
  "--help extra|2|-|usage: kyv [DIRECTORY]"
  "sub top.txt|2|-|usage: kyv [DIRECTORY]"
  "top.txt|2|-|kyv: top.txt: Not a directory"
  "missing|2|-|kyv: missing: No such file or directory"
  "-- top.txt|2|-|kyv: top.txt: Not a directory"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args want_status want_out want_err <<< "$c"
  # shellcheck disable=SC2086
  run_plain $args
  [ "$status" = "$want_status" ] || fail "kyv $args: exit status $status, want $want_status"
  if [ "$want_out" = - ]; then
    [ -s "$T/out" ] && fail "kyv $args: wrote to standard output: $(cat "$T/out")"
  else
    grep -qF -- "$want_out" "$T/out" || fail "kyv $args: standard output lacks '$want_out': $(cat "$T/out")"
  fi
  if [ "$want_err" = - ]; then
    [ -s "$T/err" ] && fail "kyv $args: wrote to standard error: $(cat "$T/err")"
  else
    grep -qF -- "$want_err" "$T/err" || fail "kyv $args: standard error lacks '$want_err': $(cat "$T/err")"
  fi
done
# --version is the one line.
run_plain --version
[ "$(cat "$T/out")" = "kyv $version" ] || fail "--version printed: $(cat "$T/out")"

# A start directory, relative, absolute or after "--": the list holds its entries by paths
# relative to it, and the editor runs there on the chosen file.
stand_in vim
for start in "sub" "$T/work/sub" "--|-dash"; do
  IFS='|' read -r -a KYV_ARGS <<< "$start"
  dir=${KYV_ARGS[${#KYV_ARGS[@]}-1]}
  dir=${dir#"$T/work/"}
  case $dir in
    sub) want="./deeper ./deeper/far.txt ./inner.txt" file=./inner.txt ;;
    -dash) want="./d.txt" file=./d.txt ;;
  esac
  forget_call vim
  kyv_start 100 24
  wait_indexed
  wait_paths "$want"
  type_text "${file#./}"
  wait_highlight "$file"
  keys Enter
  wait_call vim
  wait_exit
  [ "$EXIT_STATUS" = 0 ] || fail "kyv ${KYV_ARGS[*]}: exit status $EXIT_STATUS"
  [ "$(cat "$T/calls/vim.args")" = "$T/work/$dir/${file#./}" ] || fail "kyv ${KYV_ARGS[*]}: vim got $(cat "$T/calls/vim.args")"
  [ "$(cat "$T/calls/vim.cwd")" = "$T/work/$dir" ] || fail "kyv ${KYV_ARGS[*]}: vim ran in $(cat "$T/calls/vim.cwd")"
  tmux -L "$SOCK" kill-server
done

# Ctrl-U from the start directory goes to its parent, as from any directory.
KYV_ARGS=(sub)
kyv_start 100 24
wait_indexed
wait_for "./inner.txt"
keys C-u
wait_for "./sub/inner.txt"
wait_for "./top.txt"
quit_kyv
pass
