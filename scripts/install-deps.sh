#!/usr/bin/env bash
# Installs the Debian packages kyv needs to build, run and test; does nothing when all are there.
set -euo pipefail
packages=(g++ make cmake libncurses-dev libgtest-dev tmux git vim xclip xvfb file
          fzf fd-find groff-base clang libclang-rt-14-dev llvm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
