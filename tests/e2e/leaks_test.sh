#!/usr/bin/env bash
# Esc, Ctrl-C and Enter on a file (with a stand-in vim) after a search line and the keys that
# allocate (sort, search mode, selection, bookmark, preview, help): kyv ends with status 0 and
# its standard error holds no LeakSanitizer, AddressSanitizer or UndefinedBehaviorSanitizer
# report. Meaningful with a sanitizer build of kyv; with any other it checks the quit paths.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
kyv_setup
mkdir -p "$T/work/docs" "$T/work/src"
printf 'first line of the notes\nsecond line\n' > "$T/work/docs/notes.txt"
printf 'int main(void) { return 0; }\n' > "$T/work/src/main.c"
printf 'x%.0s' $(seq 1 5000) > "$T/work/src/big.txt"
stand_in vim
grep -qa __asan_init "$KYV" || echo "note: $KYV is not built with AddressSanitizer; no leak check"
# The leak check at exit, whatever the caller set; a report makes the exit status non-zero too.
sanitizer_env="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"

# The keys before each quit: each waits for what it changes on the screen or on disk.
exercise() {
  type_text "notes"
  wait_for "Search: notes"
  wait_highlight "./docs/notes.txt"
  wait_for "first line of the notes"      # the preview of the highlighted file
  keys C-v
  wait_for "^V:Sort SIZE"
  keys C-e
  wait_for "^E:FUZZY"
  type_text '\.txt$'
  wait_highlight "./docs/notes.txt"
  keys C-Space
  wait_for "(1 selected)"
  keys C-s
  wait_file "$T/home/.kyv_bookmarks"
  keys C-p
  wait_gone "first line of the notes"
  keys C-p
  wait_for "first line of the notes"
  type_text "?"
  wait_for "Shortcuts"
  type_text "x"                                 # any key closes the help window
  wait_gone "Shortcuts"
}

for how in Escape C-c Enter; do
  rm -f "$T/home/.kyv_bookmarks" "$T/home/.kyv_history"
  forget_call vim
  kyv_start 100 30 "$T/work" "$sanitizer_env"
  wait_indexed
  exercise
  keys "$how"
  [ "$how" = Enter ] && wait_call vim
  wait_exit
  if grep -qE 'LeakSanitizer|ERROR: AddressSanitizer|runtime error:' "$T/stderr"; then
    fail "$how: a sanitizer report on kyv's standard error"
  fi
  [ "$EXIT_STATUS" = 0 ] || fail "$how: exit status $EXIT_STATUS"
  check_terminal_restored
  if [ "$how" = Enter ]; then
    [ "$(cat "$T/calls/vim.args")" = "$T/work/docs/notes.txt" ] \
      || fail "Enter: vim got $(cat "$T/calls/vim.args")"
  fi
  tmux -L "$SOCK" kill-server
done
pass
