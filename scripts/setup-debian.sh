#!/usr/bin/env bash
# Installs, from Debian's archive, the packages of the sets named:
#   build     building and running qxshred and the library (scripts/shred.sh)
#   test      the Linux tests, fuzz targets, sanitizers, static checks and benchmarks
#   windows   the cross build for Windows and its tests under Wine
#   packages  scripts/check-debian-packages.sh: building and linting the Debian packages
# Usage: scripts/setup-debian.sh [--list] [SET...]   (as root, or through sudo)
#   no SET        build test windows: what scripts/run-tests.sh needs
#   --no-windows  build test
#   --packages    build test windows packages
#   --list        print the packages of the sets, one a line, and install nothing
# Without root and without sudo it prints the command to run as root and installs nothing.
set -euo pipefail

usage() {
  echo "usage: scripts/setup-debian.sh [--list] [build|test|windows|packages...]" \
       "| --no-windows | --packages"
}

# shellcheck disable=SC2034  # the sets are read by their names (declare -n)
build=(
  cmake make g++ binutils pkg-config
  libcli11-dev nlohmann-json3-dev
  libgcrypt20-dev  # qxshred's receipts: SHA-256 chains and Ed25519 signatures
)
# shellcheck disable=SC2034
test=(
  libgtest-dev googletest libbenchmark-dev
  clang  # the fuzz targets: libFuzzer with the sanitizers
  python3-jsonschema  # the tests check every receipt they make against docs/receipt.schema.json
  help2man  # the manual pages, which the installation test reads
  strace time  # the crash explorer and the benchmarks
  clang-format clang-tidy cppcheck
  btrfs-progs  # mkfs.btrfs: qxshred's warnings on a loop-mounted btrfs image (tests, as root)
  chromium poppler-utils  # qxshred's certificate rendered to PDF and read back as text (tests)
  openssl xxd  # a receipt's signature checked without qxshred, as docs/receipts.md shows (tests)
)
# shellcheck disable=SC2034
windows=(
  g++-mingw-w64-x86-64-posix wine wine64
  clang lld llvm  # the export surface checked as a Microsoft-ABI caller sees it
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev  # beside qxshred.exe
)
# shellcheck disable=SC2034
packages=(
  dpkg-dev file  # dpkg-shlibdeps, for the packages' dependencies
  lintian
  help2man  # the packages' manual pages
)

list=0
sets=()
old=""  # --no-windows and --packages stand for whole lists of sets
for arg in "$@"; do
  case "$arg" in
    build | test | windows | packages) sets+=("$arg") ;;
    --no-windows | --packages) old+=" $arg" ;;
    --list) list=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if [ -n "$old" ] && [ "${#sets[@]}" -gt 0 ]; then
  echo "setup-debian.sh:$old: name sets or use the old options, not both" >&2
  usage >&2
  exit 2
fi
if [ "${#sets[@]}" = 0 ]; then
  sets=(build test)
  [[ "$old" == *--no-windows* ]] || sets+=(windows)
  [[ "$old" != *--packages* ]] || sets+=(packages)
fi

wanted=()
for set in "${sets[@]}"; do
  declare -n members="$set"
  for p in "${members[@]}"; do
    [[ " ${wanted[*]} " == *" $p "* ]] || wanted+=("$p")
  done
  unset -n members
done
if [ "$list" = 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -gt 0 ] || exit 0

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  # Nothing is installed by halves: the whole line, for the user to run as root.
  echo "setup-debian.sh: installing needs root, and there is no sudo; run as root:" >&2
  echo "  apt-get update && ${install[*]}" >&2
  exit 1
fi
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
