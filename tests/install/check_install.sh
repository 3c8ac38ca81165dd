#!/usr/bin/env bash
# check_install.sh BUILD_DIR HOST_SOURCE CMAKE
set -euo pipefail
build="$1"; host="$2"; cmake="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/kivo_main.h include/zor.h lib/libqx.core.so lib/libulm.zor.so \
         lib/cmake/qxcore/qxcoreConfig.cmake bin/qxshred bin/kivo_tester; do
  [ -e "$work/prefix/$f" ] || { echo "missing from the installation: $f"; exit 1; }
done

"$cmake" -S "$host" -B "$work/host" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
"$cmake" --build "$work/host" >/dev/null

# The installed programs find the installed libraries by themselves.
env -u LD_LIBRARY_PATH "$work/prefix/bin/qxshred" --version >/dev/null

echo "secret" > "$work/victim"
env -u LD_LIBRARY_PATH ZOR_TRACE_LEVEL=0 "$work/host/tiny_host" "$work/victim"
[ ! -e "$work/victim" ] || { echo "the tiny host did not shred the file"; exit 1; }
echo "installed package works"
