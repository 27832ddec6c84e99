#!/usr/bin/env bash
# The set-up's package step, with stand-ins for dpkg-query, apt-get, apt-cache and sudo:
# nothing is asked of apt when every package is there; as root the missing ones are
# installed with apt-get; as another user without a working sudo it stops at once with the
# one line to run as root; `run` asks only for what building and running need, and for
# wl-clipboard only on a Wayland session without an X display.
#   install_deps_test.sh SOURCE_DIR
set -u
T=$(mktemp -d "${TMPDIR:-/tmp}/kyv-deps-XXXXXX")
chmod 755 "$T"
trap 'rm -rf "$T"' EXIT
# A copy another user can read wherever the checkout is (a clone below /root, say).
script=$T/install-deps.sh
cp "$1/scripts/install-deps.sh" "$script" && chmod 644 "$script"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Only these tools on PATH: no real sudo, apt-get or dpkg-query can be reached.
mkdir -p "$T/bin" "$T/calls"
chmod 777 "$T/calls"
for tool in grep id sed head cat; do ln -s "$(command -v "$tool")" "$T/bin/$tool"; done
# dpkg-query -W -f=FORMAT PACKAGE: installed unless PACKAGE is named in $T/missing.
cat > "$T/bin/dpkg-query" <<STAND
#!/bin/bash
p=\${!#}
grep -qxF -- "\$p" "$T/missing" 2>/dev/null && exit 1
echo 'install ok installed'
STAND
cat > "$T/bin/apt-get" <<STAND
#!/bin/bash
echo "\$(id -u) \$*" >> "$T/calls/apt-get"
STAND
printf '#!/bin/bash\necho "Candidate: 1:19.0"\n' > "$T/bin/apt-cache"
chmod 755 "$T/bin/"*

as_other=()
session=()   # the session's variables for the script
if [ "$(id -u)" -eq 0 ]; then
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# run_deps USER MODE MISSING...: USER is root or other; sets status, out, err, calls.
run_deps() {
  local who=$1 mode=$2
  shift 2
  printf '%s\n' "$@" > "$T/missing"
  rm -f "$T/calls/apt-get"
  local prefix=()
  [ "$who" = other ] && prefix=("${as_other[@]}")
  "${prefix[@]}" env -i PATH="$T/bin" HOME="$T" ${session[@]+"${session[@]}"} "$BASH" "$script" "$mode" </dev/null >"$T/out" 2>"$T/err"
  status=$?
  out=$(cat "$T/out") err=$(cat "$T/err") calls=$(cat "$T/calls/apt-get" 2>/dev/null)
}

# Everything there: nothing asked, nothing said, whoever runs it.
other_ok=true
[ "$(id -u)" -eq 0 ] && ! setpriv --reuid=65534 sh -c ': > /dev/null' 2>/dev/null && other_ok=false
for who in other root; do
  [ "$who" = root ] && [ "$(id -u)" -ne 0 ] && continue
  [ "$who" = other ] && ! $other_ok && continue
  for mode in run test; do
    run_deps "$who" "$mode"
    [ "$status" = 0 ] && [ -z "$out$err$calls" ] ||
      fail "$who $mode with everything installed: status $status, out '$out', err '$err', apt-get '$calls'"
  done
done

# Another user, no sudo: one line naming the missing packages, status 1, apt-get not run.
if ! $other_ok; then
  echo "skipped: another user cannot run here, or cannot write /dev/null ($(stat -c %A /dev/null))"
else
  run_deps other run xclip cmake
  [ "$status" = 1 ] || fail "no sudo: status $status"
  [ "$err" = "kyv: as root, install: apt-get install cmake xclip" ] || fail "no sudo: said '$err'"
  [ -z "$calls" ] || fail "no sudo: apt-get ran: $calls"
  # A sudo that asks for a password, with no terminal to ask on: the same.
  printf '#!/bin/bash\nexit 1\n' > "$T/bin/sudo"
  chmod 755 "$T/bin/sudo"
  run_deps other test lintian
  [ "$status" = 1 ] && [ "$err" = "kyv: as root, install: apt-get install lintian" ] ||
    fail "sudo without a password: status $status, said '$err'"
  # A sudo that works: apt-get through it.
  printf '#!/bin/bash\n[ "$1" = -n ] && shift\n[ "$1" = true ] && exit 0\nexec "$@"\n' > "$T/bin/sudo"
  run_deps other run vim
  [ "$status" = 0 ] || fail "with sudo: status $status ($err)"
  grep -q "install -y -qq --no-install-recommends vim$" <<< "$calls" || fail "with sudo: apt-get got '$calls'"
  rm "$T/bin/sudo"
fi

# As root: apt-get update, then only the missing packages; `run` leaves the test tools out.
if [ "$(id -u)" -eq 0 ]; then
  run_deps root run xclip lintian libgtest-dev
  [ "$status" = 0 ] || fail "root run: status $status ($err)"
  [ "$calls" = $'0 update -qq\n0 install -y -qq --no-install-recommends xclip' ] ||
    fail "root run: apt-get got '$calls'"
  run_deps root test xclip lintian libgtest-dev
  [ "$calls" = $'0 update -qq\n0 install -y -qq --no-install-recommends xclip libgtest-dev lintian' ] ||
    fail "root test: apt-get got '$calls'"
  # A Wayland session without an X display needs wl-clipboard; one with X does not.
  session=(WAYLAND_DISPLAY=wayland-0)
  run_deps root run wl-clipboard
  [ "$calls" = $'0 update -qq\n0 install -y -qq --no-install-recommends wl-clipboard' ] ||
    fail "root run on Wayland: apt-get got '$calls'"
  session=(WAYLAND_DISPLAY=wayland-0 DISPLAY=:0)
  run_deps root run wl-clipboard
  [ -z "$calls" ] || fail "root run on Wayland with X: apt-get got '$calls'"
  session=()
  run_deps root run wl-clipboard
  [ -z "$calls" ] || fail "root run without Wayland: apt-get got '$calls'"
else
  echo "skipped: the root cases need root"
fi
echo "1 passed, 0 failed"
