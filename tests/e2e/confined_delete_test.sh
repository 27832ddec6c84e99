#!/usr/bin/env bash
# Ctrl-D deletes only inside the tree it was asked about: a parent directory replaced by a
# link while the question is on screen leaves that entry alone (the outside copy and the
# moved original both stay), and a recursive delete never empties another mount.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
own_mount_namespace "$0" "$@"
kyv_setup
W=${T:?}/work
O=$T/out
for d in "$W" "$O"; do
  mkdir -p "$d/a/b/vdir"
  printf 'keep\n' > "$d/a/b/victim.txt"
  printf 'keep\n' > "$d/a/b/vdir/f.txt"
done

# swap DIR: DIR moves aside to DIR.moved and a link to the outside copy takes its name.
swap() { mv "$W/$1" "$W/$1.moved" && ln -s "$O/$1" "$W/$1"; }
unswap() { rm "$W/$1" && mv "$W/$1.moved" "$W/$1"; }
# select_both: marks ./a/b/victim.txt and ./a/b/vdir.
select_both() {
  local p
  for p in victim vdir; do
    clear_query
    type_text "b/$p"
    wait_highlight "./a/b/$p"
    keys C-Space
  done
}
# all_there DIR...: both files under every DIR are still there.
all_there() {
  local d
  for d in "$@"; do
    [ -f "$d/victim.txt" ] && [ -f "$d/vdir/f.txt" ] || fail "$d lost files: $(find "$d")"
  done
}

# One entry; ./a becomes a link while the question is shown.
kyv_start 120 30
wait_indexed
type_text "victim"
wait_highlight "./a/b/victim.txt"
keys C-d
wait_for "Delete './a/b/victim.txt'? (y/n)"
swap a
keys y
wait_gone "(y/n)"
wait_indexed
all_there "$O/a/b" "$W/a.moved/b"
clear_query
unswap a
tmux -L "$SOCK" kill-server

# A selection of a file and a directory; ./a/b becomes a link while the question is shown.
kyv_start 120 30
wait_indexed
select_both
wait_for "(2 selected)"
keys C-d
wait_for "Delete selected files? (y/n)"
swap a/b
keys y
wait_gone "selected)"
wait_indexed
all_there "$O/a/b" "$W/a/b.moved"
unswap a/b
tmux -L "$SOCK" kill-server
# A racing swapper: while a selection of eight directories is being deleted, ./a and a link
# to the outside copy trade places again and again (one atomic exchange each time, so ./a is
# always one or the other). Whatever moment each path is resolved at, the outside copy stays.
for d in "$W" "$O"; do
  for i in 1 2 3 4 5 6 7 8; do
    mkdir -p "$d/a/r$i"
    (cd "$d/a/r$i" && seq -f 'f%g' 300 | xargs touch)
  done
done
ln -s "$O/a" "$W/a.link"
# exchange_until FILE: swaps ./a and ./a.link until FILE exists, and leaves ./a the directory;
# FILE.running tells that it has begun.
exchange_until() {
  perl -e 'require "syscall.ph"; my ($dir, $stop) = @ARGV; chdir $dir or die;
    my ($x, $y) = ("a", "a.link");
    sub swap { syscall(SYS_renameat2(), -100, $x, -100, $y, 2) == 0 or die "renameat2: $!" }
    swap(); open(my $f, ">", "$stop.running") or die; close $f;
    swap() until -e $stop;
    swap() if -l "a";' "$W" "$1"
}
kyv_start 120 30
wait_indexed
for i in 1 2 3 4 5 6 7 8; do
  clear_query
  type_text "a/r$i"
  wait_highlight "./a/r$i"
  keys C-Space
done
wait_for "(8 selected)"
keys C-d
wait_for "Delete selected files? (y/n)"
rm -f "$T/stop"
exchange_until "$T/stop" &
swapper=$!
wait_file "$T/stop.running"
keys y
wait_gone "selected)"
wait_indexed
touch "$T/stop"
wait "$swapper" || fail "the swapper failed"
for i in 1 2 3 4 5 6 7 8; do
  [ "$(ls "$O/a/r$i" | wc -l)" = 300 ] || fail "the outside copy of r$i lost files"
done
[ -d "$W/a/b" ] && [ ! -L "$W/a" ] || fail "the swapper did not put ./a back"
rm "$W/a.link"
tmux -L "$SOCK" kill-server
# Nothing swapped: the same selection goes.
kyv_start 120 30
wait_indexed
select_both
keys C-d
wait_for "Delete selected files? (y/n)"
keys y
wait_no_file "$W/a/b/victim.txt"
wait_no_file "$W/a/b/vdir"
all_there "$O/a/b"
tmux -L "$SOCK" kill-server

if [ "${KYV_E2E_IN_NS:-}" != 1 ]; then
  echo "not root or no mount namespace: the mount cases are skipped"
  pass
fi

# A bind mount of an outside directory (same file system, a mount of its own) and a small
# tmpfs (another device) under the tree.
mkdir -p "$T/bound" "$W/m" "$W/t/usb" "$W/t/sub"
printf 'outside\n' > "$T/bound/keep.txt"
mkdir "$T/bound/deep" && printf 'x\n' > "$T/bound/deep/keep2.txt"
mount --bind "$T/bound" "$W/m" || fail "bind mount failed"
mount -t tmpfs -o size=1m kyv-e2e "$W/t/usb" || fail "tmpfs mount failed"
# A failing check must not leave the mount points behind for the teardown to trip on.
trap 'umount -l "$W/t/usb" "$W/m" 2>/dev/null; kyv_teardown' EXIT
printf 'disk\n' > "$W/t/usb/keep.txt"
mkdir "$W/t/usb/deep" && printf 'x\n' > "$W/t/usb/deep/keep2.txt"
printf 'x\n' > "$W/t/sub/plain.txt"
kyv_start 120 30
wait_indexed
for q in "./m" "./t"; do
  clear_query
  type_text "$q"
  wait_highlight "$q"
  keys C-d
  wait_for "Delete '$q'? (y/n)"
  keys y
  wait_gone "(y/n)"
  wait_indexed
done
[ -f "$T/bound/keep.txt" ] && [ -f "$T/bound/deep/keep2.txt" ] || fail "the bind mount was emptied"
[ -f "$W/t/usb/keep.txt" ] && [ -f "$W/t/usb/deep/keep2.txt" ] || fail "the tmpfs was emptied"
[ -d "$W/t" ] || fail "the directory above the mount point was removed"
quit_kyv
umount "$W/t/usb" "$W/m"
pass
