#!/usr/bin/env bash
# check_windows_zip.sh BUILD_DIR SOURCE_DIR CPACK QX_WINE WINE_DIR
# Makes the Windows zip, checks what it holds, and builds a host against the unpacked zip with
# the project's mingw toolchain file and CMAKE_PREFIX_PATH alone; the host then shreds a file
# under Wine.
set -euo pipefail
build="$1"; source="$2"; cpack="$3"; qx_wine="$4"; wine_dir="$5"
work="$(mktemp -d)"
folder="$wine_dir/prefix/drive_c/qx-zip-host"
trap 'rm -rf "$work" "$folder"' EXIT

(cd "$build" && "$cpack" -G ZIP -B "$work" -D CPACK_OUTPUT_FILE_PREFIX="$work/packages" >/dev/null)
zips=("$work"/packages/*.zip)
[ "${#zips[@]}" = 1 ] || { echo "expected one zip, got: ${zips[*]}"; exit 1; }
(cd "$work" && cmake -E tar xf "${zips[0]}")
prefix="$(echo "$work"/qxcore-*-win64)"
for f in bin/qx.core.dll bin/ulm.zor.dll bin/qxshred.exe bin/kivo_tester.exe \
         lib/libqx.core.dll.a lib/libulm.zor.dll.a include/qx/kivo_main.h include/qx/zor.h \
         lib/cmake/qxcore/qxcoreConfig.cmake LICENSE; do
  [ -e "$prefix/$f" ] || { echo "missing from the zip: $f"; exit 1; }
done
# No source of the module travels in the zip.
sources="$(find "$prefix" -name '*.cpp' | sed "s|^$prefix/||")"
[ -z "$sources" ] || { echo "sources in the zip: $sources"; exit 1; }

# Its pkg-config file points into the unpacked zip, wherever that is.
includedir="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=includedir qxcore)"
[ -e "$includedir/kivo_main.h" ] || { echo "qxcore.pc names $includedir"; exit 1; }

cmake -S "$source/tests/install/host" -B "$work/host" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchain-mingw64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build "$work/host" >/dev/null

rm -rf "$folder"
mkdir -p "$folder"
cp "$work/host/tiny_host.exe" "$prefix"/bin/*.dll "$folder/"
echo "secret" > "$folder/victim.txt"
ZOR_TRACE_LEVEL=0 "$qx_wine" "$wine_dir" "$folder/tiny_host.exe" 'C:\qx-zip-host\victim.txt'
[ ! -e "$folder/victim.txt" ] || { echo "the host did not shred the file"; exit 1; }
echo "the zip works"
