#!/usr/bin/env bash
# Builds the Debian packages (libqxcore1, libqxcore-dev, qxshred), checks them with lintian,
# installs them with dpkg, shreds a file with /usr/bin/qxshred, checks the manual pages and
# /usr/share/doc/qxshred, builds hosts against /usr (CMake package and pkg-config), then removes
# the packages again.
# It installs into the system: run it only on a scratch machine, as root (.ci/run does).
# Usage: scripts/check-debian-packages.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages=(qxshred libqxcore-dev libqxcore1)

[ "$(id -u)" = 0 ] || { echo "check-debian-packages.sh: run as root, on a scratch machine" >&2; exit 2; }
# What it builds and lints with: the build and packages sets of setup-debian.sh, named by it.
missing=()
for p in $(bash "$root/scripts/setup-debian.sh" --list build packages); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "check-debian-packages.sh: not installed: ${missing[*]}" \
       "(bash scripts/setup-debian.sh build packages)" >&2
  exit 2
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "check-debian-packages.sh: $p is installed already; not touching it" >&2
    exit 2
  fi
done

build="$root/build/deb"
work="$(mktemp -d)"
installed=0
cleanup() {
  [ "$installed" = 0 ] || dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM  # through the EXIT trap, so that no package stays installed

echo "==> building the packages (build/deb)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQX_BUILD_TESTS=OFF -DQX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "${QX_JOBS:-2}" >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packages/*.deb)
[ "${#debs[@]}" = 3 ] || { echo "expected 3 packages, got: ${debs[*]}"; exit 1; }

echo "==> lintian"
lintian --fail-on error "${debs[@]}"

echo "==> dpkg -i"
installed=1
dpkg -i "${debs[@]}" >/dev/null
for p in libqxcore-dev qxshred; do
  dpkg-query -W -f='${Depends}\n' "$p" | grep -q 'libqxcore1 (= ' \
    || { echo "$p does not depend on libqxcore1"; exit 1; }
done
dpkg-query -W -f='${Depends}\n' qxshred | grep -q 'libc6' \
  || { echo "qxshred has no dependencies from dpkg-shlibdeps"; exit 1; }

echo "==> /usr/bin/qxshred"
head -c 100000 /dev/urandom > "$work/victim"
env -u LD_LIBRARY_PATH ZOR_TRACE_LEVEL=0 /usr/bin/qxshred --passes 3 --verify "$work/victim"
[ ! -e "$work/victim" ] || { echo "qxshred did not shred the file"; exit 1; }
for page in qxshred kivo_tester; do
  [ -e "/usr/share/man/man1/$page.1.gz" ] || { echo "no manual page $page(1)"; exit 1; }
  source_of_page="$(zcat "/usr/share/man/man1/$page.1.gz")"
  for section in '"EXIT STATUS"' ENVIRONMENT FILES EXAMPLES '"SEE ALSO"'; do
    grep -qx "\.SH $section" <<<"$source_of_page" || { echo "$page(1) has no section $section"; exit 1; }
  done
  grep -qF /usr/share/doc/qxshred <<<"$source_of_page" || { echo "$page(1) does not name its README"; exit 1; }
done
docs=(README.md.gz changelog.gz copyright)
[ ! -e "$root/docs/receipt.schema.json" ] || docs+=(receipt.schema.json)
for f in "${docs[@]}"; do
  [ -e "/usr/share/doc/qxshred/$f" ] || { echo "qxshred has no /usr/share/doc/qxshred/$f"; exit 1; }
done
# Each page in /usr/share/doc of the package of its reader.
for page in README.md:qxshred docs/qxshred.md:qxshred docs/receipts.md:qxshred \
            docs/kivo_tester.md:qxshred docs/hosting.md:libqxcore-dev docs/packages.md:libqxcore-dev \
            docs/tracing.md:libqxcore1; do
  file="${page%%:*}"; installed="/usr/share/doc/${page#*:}/$(basename "$file").gz"
  zcat "$installed" | cmp -s - "$root/$file" || { echo "$installed is not $file"; exit 1; }
done

echo "==> hosts built against /usr"
cmake -S "$root/tests/install/host" -B "$work/host" >/dev/null
cmake --build "$work/host" >/dev/null
# shellcheck disable=SC2046  # the flags are words
g++ -o "$work/pc_host" "$root/tests/install/host/main.cpp" $(pkg-config --cflags --libs qxcore)
for host in "$work/host/tiny_host" "$work/pc_host"; do
  echo "secret" > "$work/victim"
  env -u LD_LIBRARY_PATH ZOR_TRACE_LEVEL=0 "$host" "$work/victim"
  [ ! -e "$work/victim" ] || { echo "$host did not shred the file"; exit 1; }
done

echo "==> dpkg -r"
dpkg -r "${packages[@]}" >/dev/null
for f in /usr/bin/qxshred /usr/include/qx/kivo_main.h "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libqx.core.so.1"; do
  [ ! -e "$f" ] || { echo "$f is left after dpkg -r"; exit 1; }
done
# Nothing of them stays known to dpkg either: the library package, which has maintainer
# scripts, is left as "removed, config-files" until purged.
mapfile -t left < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
                    awk '$1 != "un" {print $2}')
[ "${#left[@]}" = 0 ] || dpkg -P "${left[@]}" >/dev/null
installed=0
echo "the Debian packages work"
