#!/usr/bin/env bash
# Installs the Debian packages kyv needs; does nothing when all are there.
#   install-deps.sh run    the compiler, CMake, the ncurses development files and the
#                          programs kyv starts (git, vim, the clipboard program)
#   install-deps.sh test   the same, and the test and benchmark tools
# As root it uses apt-get; otherwise sudo when that works; else it names the packages to
# install as root and fails.
set -euo pipefail
what=${1:-test}
packages=(g++ make cmake libncurses-dev git vim xclip)
# A Wayland session without an X display copies through wl-copy.
[ -z "${DISPLAY:-}" ] && [ -n "${WAYLAND_DISPLAY:-}" ] && packages+=(wl-clipboard)
if [ "$what" = test ]; then
  packages+=(libgtest-dev tmux xvfb file fzf fd-find groff-base lintian clang llvm)
elif [ "$what" != run ]; then
  echo "usage: $0 run|test" >&2
  exit 2
fi

installed() { dpkg-query -W -f='${Status}\n' "$@" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# The clang runtime (libFuzzer, the sanitizers): the unversioned package where the release
# has one, else the one that matches the default clang. Any installed runtime will do.
need_clang_rt=false
if [ "$what" = test ] && ! installed libclang-rt-dev && ! installed 'libclang-rt-[0-9]*-dev'; then
  need_clang_rt=true
fi
[ ${#missing[@]} -eq 0 ] && ! $need_clang_rt && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v; }; }; then
    sudo=(sudo)
  else
    $need_clang_rt && missing+=(libclang-rt-dev)
    echo "kyv: as root, install: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
if $need_clang_rt; then
  if apt-cache policy libclang-rt-dev 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    missing+=(libclang-rt-dev)
  else
    version=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    missing+=("libclang-rt-${version:-14}-dev")
  fi
fi
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
