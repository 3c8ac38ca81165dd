#!/usr/bin/env bash
# Installs, from Debian's archive, everything the build, the tests and the benchmarks need.
# Usage: scripts/setup-debian.sh [--no-windows] [--packages]   (as root, or through sudo)
#   --no-windows  without the cross compiler and Wine
#   --packages    also what scripts/check-debian-packages.sh needs to build and lint the packages
set -euo pipefail

windows=1
debian_packages=0
for arg in "$@"; do
  case "$arg" in
    --no-windows) windows=0 ;;
    --packages) debian_packages=1 ;;
    *) echo "usage: scripts/setup-debian.sh [--no-windows] [--packages]" >&2; exit 2 ;;
  esac
done

packages=(
  cmake make g++ binutils pkg-config help2man
  libgtest-dev googletest libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libgcrypt20-dev  # qxshred's receipts: SHA-256 chains and Ed25519 signatures
  python3-jsonschema  # the tests check every receipt they make against docs/receipt.schema.json
  coreutils strace time
  clang-format clang-tidy cppcheck
  btrfs-progs  # mkfs.btrfs: qxshred's warnings on a loop-mounted btrfs image (tests, as root)
  chromium poppler-utils  # qxshred's certificate rendered to PDF and read back as text (tests)
  openssl xxd  # a receipt's signature checked without qxshred, as docs/receipts.md shows (tests)
)
if [ "$windows" = 1 ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 clang lld llvm)
  packages+=(libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev)  # beside qxshred.exe
fi
if [ "$debian_packages" = 1 ]; then
  # dpkg-shlibdeps (dpkg-dev) and file for CPack's dependencies, lintian for the check.
  packages+=(dpkg-dev file lintian)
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
