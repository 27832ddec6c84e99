#!/usr/bin/env bash
# The Debian package of a static release build: lintian reports only the two tags that a
# statically linked binary brings, and the package holds what a packaged program must.
#   package_test.sh BUILD_DIR
set -u
build=$1
T=$(mktemp -d "${TMPDIR:-/tmp}/kyv-package-XXXXXX")
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is needed"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$T" >"$T/cpack.log" 2>&1 ||
  { cat "$T/cpack.log"; fail "cpack failed"; }
deb=$(ls "$T"/kyv_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package was made"

tags=$(lintian "$deb" 2>/dev/null | grep -E '^[EW]: ' | sed -E 's/^[EW]: kyv: ([a-z0-9-]+).*/\1/' | sort -u | tr '\n' ' ')
[ "$tags" = "embedded-library statically-linked-binary " ] || fail "lintian tags: $tags"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/kyv ./usr/share/man/man1/kyv.1.gz ./usr/share/doc/kyv/copyright \
         ./usr/share/doc/kyv/changelog.gz; do
  grep -qxF "$f" <<< "$contents" || fail "the package has no $f"
done
dpkg-deb -f "$deb" Recommends | grep -qw wl-clipboard || fail "wl-clipboard is not recommended"
dpkg-deb -x "$deb" "$T/root"
# The packaged manual page and changelog are what the sources hold.
cmp -s <(gzip -dc "$T/root/usr/share/man/man1/kyv.1.gz") "$(dirname "$0")/../doc/kyv.1" ||
  fail "the packaged manual page differs from doc/kyv.1"
version=$("$T/root/usr/bin/kyv" --version)
gzip -dc "$T/root/usr/share/doc/kyv/changelog.gz" | head -n 1 | grep -qF "kyv (${version#kyv }) " ||
  fail "the changelog's first entry is not $version"
echo "1 passed, 0 failed"
