#!/usr/bin/env bash
# Dot-files that are not what they seem: a named pipe or a link to /dev/zero in place of
# the history and the bookmarks must not keep the screen blank, nor be replaced; a file the
# user made read-only stays as it is; and, run as root with another user's HOME, that
# user's link to a root-only file leads nowhere.
. "$(dirname "$0")/lib.sh"
kyv_setup
hist=$T/home/.kyv_history
marks=$T/home/.kyv_bookmarks
touch "$T/work/alpha.txt" "$T/work/beta.txt"

# quit_with TEXT: types TEXT and quits with Esc, which records it in the history.
quit_with() {
  type_text "$1"
  wait_row 0 "^Search: $1\$"
  keys Escape
  wait_exit
  tmux -L "$SOCK" kill-server
}

# A named pipe, and a link to /dev/zero, for either dot-file: the list shows, Ctrl-R finds
# nothing, Ctrl-S still marks the row, and the dot-file is what it was.
for kind in fifo zero; do
  rm -f "$hist" "$marks"
  if [ $kind = fifo ]; then
    mkfifo "$hist" "$marks"
  else
    ln -s /dev/zero "$hist"
    ln -s /dev/zero "$marks"
  fi
  kyv_start 80 24
  wait_for "alpha.txt"
  keys C-r
  settle   # Ctrl-R must leave the search line empty
  row 0 | grep -qE '^Search: ?$' || fail "$kind: Ctrl-R recalled something"
  type_text "alpha"
  wait_paths "./alpha.txt"
  keys C-s
  poll_until 5 has_mark ./alpha.txt "*"
  [ "$(mark ./alpha.txt)" = "*" ] || fail "$kind: Ctrl-S did not mark the row"
  keys Escape
  wait_exit
  tmux -L "$SOCK" kill-server
  if [ $kind = fifo ]; then
    [ -p "$hist" ] && [ -p "$marks" ] || fail "a named-pipe dot-file was replaced"
  else
    [ "$(readlink "$hist")" = /dev/zero ] && [ "$(readlink "$marks")" = /dev/zero ] \
      || fail "a link to /dev/zero was replaced"
  fi
done

# A read-only history and bookmarks file: the history is still offered, the bookmark
# still marks the row for this run, and neither file changes.
rm -f "$hist" "$marks"
printf 'older\n' > "$hist"
printf '/kept\n' > "$marks"
chmod 0444 "$hist" "$marks"
kyv_start 80 24
wait_for "alpha.txt"
keys C-r
wait_row 0 '^Search: older$'
clear_query
type_text "beta"
wait_paths "./beta.txt"
keys C-s
poll_until 5 has_mark ./beta.txt "*"
[ "$(mark ./beta.txt)" = "*" ] || fail "read-only bookmarks: Ctrl-S did not mark the row"
keys Escape
wait_exit
tmux -L "$SOCK" kill-server
[ "$(cat "$hist")" = older ] || fail "a read-only history was rewritten: $(cat "$hist")"
[ "$(cat "$marks")" = /kept ] || fail "a read-only bookmarks file was rewritten: $(cat "$marks")"
[ "$(stat -c %a "$hist" "$marks" | tr '\n' ' ')" = "444 444 " ] || fail "modes changed"

# Root with another user's HOME: the user's links point to root-only files of 20 lines.
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the case of another user's links needs root"
  pass
fi
# The other user: the unprivileged "nobody" where it exists, else an id no one has.
other=$(id -u nobody 2>/dev/null) || other=54321
other_group=$(id -g nobody 2>/dev/null) || other_group=54321
mkdir -p "$T/root_only"
seq 1 20 | sed 's/^/secret/' > "$T/root_only/history"
seq 1 20 | sed 's|^|/secret/|' > "$T/root_only/bookmarks"
chmod 0600 "$T/root_only/history" "$T/root_only/bookmarks"
cp "$T/root_only/history" "$T/history.before"
cp "$T/root_only/bookmarks" "$T/bookmarks.before"
rm -f "$hist" "$marks"
ln -s "$T/root_only/history" "$hist"
ln -s "$T/root_only/bookmarks" "$marks"
chown -h "$other:$other_group" "$hist" "$marks" "$T/home"
kyv_start 80 24
wait_for "alpha.txt"
keys C-r
settle   # the link's target must not be read
row 0 | grep -qE '^Search: ?$' || fail "another user's link was read: $(row 0)"
type_text "alpha"
wait_paths "./alpha.txt"
keys C-s
poll_until 5 has_mark ./alpha.txt "*"
keys Escape
wait_exit
tmux -L "$SOCK" kill-server
cmp -s "$T/root_only/history" "$T/history.before" || fail "root-only history target rewritten"
cmp -s "$T/root_only/bookmarks" "$T/bookmarks.before" || fail "root-only bookmarks target rewritten"
[ -L "$hist" ] && [ -L "$marks" ] || fail "another user's link was replaced"
pass
