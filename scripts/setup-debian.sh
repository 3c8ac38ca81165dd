#!/usr/bin/env bash
# Installs, from Debian's archive, everything the build, the tests and the benchmarks need.
# Usage: scripts/setup-debian.sh [--no-windows]   (as root, or through sudo)
set -euo pipefail

windows=1
[ "${1:-}" = "--no-windows" ] && windows=0

packages=(
  cmake make g++ binutils pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  coreutils strace time
  btrfs-progs  # mkfs.btrfs: qxshred's warnings on a loop-mounted btrfs image (tests, as root)
)
if [ "$windows" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

run() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  run apt-get update
  run env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
