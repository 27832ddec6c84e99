#!/usr/bin/env bash
# Ctrl-B never writes through a link or into a file that was there before: links and hard
# links planted at every backup name the next seconds could give leave their targets as they
# were, and the backup is a new file. Only a regular file, or a link to one, is copied: on a
# pipe, a link to a pipe or to a device, or a socket, cp is never started and kyv stays
# responsive. A copy that fails (a full file system) leaves nothing behind.
. "$(dirname "$0")/lib.sh" || exit 1
. "$(dirname "$0")/lib_actions.sh" || exit 1
own_mount_namespace "$0" "$@"
kyv_setup
W=${T:?}/work
O=$T/outside
mkdir -p "$O"
printf 'secret\n' > "$O/secret.txt"
cp "$O/secret.txt" "$T/secret.orig"
printf 'first copy\n' > "$W/one.txt"
printf 'second copy\n' > "$W/two.txt"
ln -s one.txt "$W/one.lnk"
mkfifo "$W/pipe.fifo"
ln -s pipe.fifo "$W/pipe.lnk"
ln -s /dev/zero "$W/zero.lnk"
perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!"' \
  "$W/sock.s" || fail "no socket made"

# cp on PATH records its arguments, one call a line, and hands over to the real one.
real_cp=$(command -v cp)
cat > "$T/bin/cp" <<EOF
#!/bin/sh
for a in "\$@"; do printf '%s|' "\$a"; done >> "$T/calls/cp.log"
echo >> "$T/calls/cp.log"
exec "$real_cp" "\$@"
EOF
chmod +x "$T/bin/cp"
cp_calls() { if [ -f "$T/calls/cp.log" ]; then wc -l < "$T/calls/cp.log"; else echo 0; fi; }
_cp_calls_are() { [ "$(cp_calls)" = "$1" ]; }

# plant LN-OPTION STEM EXT: the backup name of STEM EXT for each second from 2 before now to
# 8 after it, as a link (-s) or a hard link ("") to the outside file.
plant() {
  local now i
  now=$(date +%s)
  for ((i = -2; i <= 8; i++)); do
    ln $1 "$O/secret.txt" "$W/.$2_$(date -d "@$((now + i))" +%Y%m%d_%H%M%S)$3.bak"
  done
}
# fresh_backup STEM EXT: the names of that file's backups that are regular files of one link.
fresh_backup() {
  found=$(cd "$W" && find . -maxdepth 1 -name ".$1_*$2.bak" -type f -links 1)
  [ -n "$found" ]
}

# planted_case LN-OPTION STEM EXT: Ctrl-B on STEM EXT with its next backup names planted.
planted_case() {
  plant "$1" "$2" "$3"
  clear_query
  type_text "$2$3"
  wait_highlight "./$2$3"
  keys C-b
  poll_until 10 fresh_backup "$2" "$3" || fail "no new backup of $2$3"
  [ "$(printf '%s\n' "$found" | wc -l)" = 1 ] || fail "several backups: $found"
  cmp -s "$W/$found" "$W/$2$3" || fail "the backup $found differs from $2$3"
  cmp -s "$O/secret.txt" "$T/secret.orig" || fail "Ctrl-B wrote into a planted name's target"
  tail -1 "$T/calls/cp.log" | grep -qE '^--\|/proc/[0-9]+/fd/[0-9]+\|/proc/[0-9]+/fd/[0-9]+\|$' ||
    fail "cp got $(tail -1 "$T/calls/cp.log")"
}

kyv_start 120 30
wait_indexed
planted_case -s one .txt
planted_case "" two .txt

# A link to a regular file: its target's bytes under the link's own backup name.
clear_query
type_text "one.lnk"
wait_highlight "./one.lnk"
keys C-b
poll_until 10 fresh_backup one .lnk || fail "no backup of the link one.lnk"
cmp -s "$W/$found" "$W/one.txt" || fail "the backup of one.lnk differs from one.txt"

# Nothing else is ever handed to cp.
for q in pipe.fifo pipe.lnk zero.lnk sock.s; do
  clear_query
  type_text "$q"
  wait_highlight "./$q"
  before=$(ls -A "$W")
  calls=$(cp_calls)
  keys C-b
  settle
  [ "$(cp_calls)" = "$calls" ] || fail "cp started on $q: $(tail -1 "$T/calls/cp.log")"
  [ "$(ls -A "$W")" = "$before" ] || fail "Ctrl-B on $q made $(ls -A "$W")"
done
ls -A "$W" | grep -q 'kyv-backup' && fail "a temporary file was left: $(ls -A "$W")"
quit_kyv

if [ "${KYV_E2E_IN_NS:-}" != 1 ]; then
  echo "not root or no mount namespace: the full file system case is skipped"
  pass
fi

# A full small tmpfs: cp fails and neither a backup nor a temporary file stays; with room
# again the same key makes a whole copy.
mkdir "$W/full"
mount -t tmpfs -o size=64k kyv-e2e-full "$W/full" || fail "tmpfs mount failed"
# A failing check must not leave the mount point behind for the teardown to trip on.
trap 'umount -l "$W/full" 2>/dev/null; kyv_teardown' EXIT
head -c 30000 /dev/urandom > "$W/full/big.bin"
dd if=/dev/zero of="$W/full/filler" bs=4k 2>/dev/null
before=$(ls -A "$W/full")
kyv_start 120 30
wait_indexed
type_text "big.bin"
wait_highlight "./full/big.bin"
calls=$(cp_calls)
keys C-b
poll_until 10 _cp_calls_are $((calls + 1)) || fail "cp was not started"
settle
[ "$(ls -A "$W/full")" = "$before" ] || fail "a failed copy left $(ls -A "$W/full")"
rm "$W/full/filler"
keys C-b
found=""
_whole_backup() { found=$(cd "$W/full" && ls -A | grep -E '^\.big_[0-9]{8}_[0-9]{6}\.bin\.bak$'); [ -n "$found" ]; }
poll_until 10 _whole_backup || fail "no backup once there was room"
settle
cmp -s "$W/full/$found" "$W/full/big.bin" || fail "the backup is not whole"
quit_kyv
umount "$W/full"
pass
