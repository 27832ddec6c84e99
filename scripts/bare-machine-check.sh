#!/usr/bin/env bash
# The README's two commands on a bare Debian root: makes a minbase bookworm root with
# debootstrap, puts a clean clone of this repository's HEAD in it, and as root with nothing
# but what minbase has (bash, apt-get) runs `./build.sh run` in a terminal (the check waits
# for kyv's screen, then ends kyv with Esc) and then `./build.sh test` with no standard input.
# Not part of the test suite: it downloads a few hundred megabytes and takes a long time.
#   scripts/bare-machine-check.sh [ROOT_DIR]    as root; ROOT_DIR is made if missing and
#                                               removed at the end unless KEEP_ROOT=1
# The mounts live in a private mount namespace, so they go away with the script.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "bare-machine-check: run as root" >&2; exit 1; }

if [ -z "${KYV_BARE_IN_NAMESPACE:-}" ]; then
  export KYV_BARE_IN_NAMESPACE=1
  exec unshare -m --propagation private bash "$0" "$@"
fi

root=${1:-$(mktemp -d /var/tmp/kyv-bare-XXXXXX)}
sock=kyv-bare-$$
log() { echo "bare-machine-check: $*"; }
cleanup() {
  tmux -L "$sock" kill-server 2>/dev/null || true
  if [ "${KEEP_ROOT:-0}" != 1 ]; then
    umount -R "$root/dev" "$root/proc" "$root/sys" 2>/dev/null || true
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT

command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap; }
command -v tmux >/dev/null || { apt-get update -qq && apt-get install -y -qq tmux; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  log "debootstrap --variant=minbase bookworm $root"
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log"; exit 1; }
fi
# The bare root has neither make, a compiler, git nor sudo.
for p in make g++ cmake git sudo; do
  chroot "$root" /bin/bash -c "command -v $p" >/dev/null && log "note: $p is already in the root"
done

# A /dev of its own, as a booted machine has it, with its own pseudo-terminals (the check's
# terminal is passed in as an open descriptor).
mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
mknod -m 666 "$root/dev/null" c 1 3
mknod -m 666 "$root/dev/zero" c 1 5
mknod -m 666 "$root/dev/full" c 1 7
mknod -m 666 "$root/dev/random" c 1 8
mknod -m 666 "$root/dev/urandom" c 1 9
mknod -m 666 "$root/dev/tty" c 5 0
mkdir -m 755 "$root/dev/pts"
mkdir -m 1777 "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
for n in 0 1 2; do ln -s "/proc/self/fd/$n" "$root/dev/$(echo stdin stdout stderr | cut -d' ' -f$((n + 1)))"; done
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
cp /etc/resolv.conf "$root/etc/resolv.conf"

rm -rf "$root/root/kyv"
git clone -q --no-local "$here" "$root/root/kyv"
log "clean clone of $(git -C "$here" rev-parse --short HEAD) in $root/root/kyv"

# 1. ./build.sh run, in a terminal: the screen must show kyv's status bar.
start=$(date +%s)
tmux -L "$sock" -f /dev/null new-session -d -x 100 -y 30 \
  "chroot '$root' /usr/bin/env -i HOME=/root TERM=screen PATH=/usr/sbin:/usr/bin:/sbin:/bin \
     /bin/bash -c 'cd /root/kyv && ./build.sh run 2> /root/run.log; echo \$? > /root/run.status' \
   ; sleep 600"
shown=false
for ((i = 0; i < 1800; i++)); do   # up to an hour for the installs and the build
  screen=$(tmux -L "$sock" capture-pane -p 2>/dev/null || true)
  if grep -q 'Search:' <<< "$screen" && grep -qF '^C:Quit' <<< "$screen"; then shown=true; break; fi
  [ -e "$root/root/run.status" ] && break
  sleep 2
done
if ! $shown; then
  log "FAIL: ./build.sh run showed no kyv screen"
  tmux -L "$sock" capture-pane -p 2>/dev/null || true
  tail -30 "$root/root/run.log" 2>/dev/null || true
  exit 1
fi
log "./build.sh run showed kyv's screen after $(( $(date +%s) - start )) s:"
tmux -L "$sock" capture-pane -p | sed 's/^/  | /'
tmux -L "$sock" send-keys Escape
for ((i = 0; i < 50; i++)); do [ -e "$root/root/run.status" ] && break; sleep 0.2; done
[ "$(cat "$root/root/run.status" 2>/dev/null)" = 0 ] ||
  { log "FAIL: kyv did not end with status 0 on Esc"; exit 1; }
tmux -L "$sock" kill-server

# 2. ./build.sh test, as CI runs it: no standard input, CI=true.
start=$(date +%s)
log "./build.sh test (log: $root/root/test.log)"
if chroot "$root" /usr/bin/env -i HOME=/root CI=true PATH=/usr/sbin:/usr/bin:/sbin:/bin \
     /bin/bash -c 'cd /root/kyv && ./build.sh test' </dev/null >"$root/root/test.log" 2>&1; then
  tail -5 "$root/root/test.log"
  log "PASS: ./build.sh test passed in $(( $(date +%s) - start )) s"
else
  tail -60 "$root/root/test.log"
  log "FAIL: ./build.sh test failed after $(( $(date +%s) - start )) s"
  exit 1
fi
