#!/usr/bin/env bash
# check_windows_zip.sh BUILD_DIR SOURCE_DIR CPACK QX_WINE WINE_DIR
# Makes the Windows zip, checks what it holds, and builds the sample host it carries with the
# toolchain file it carries and CMAKE_PREFIX_PATH alone; the host then shreds a file under Wine,
# and only the file named when given names that Windows would rewrite.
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
         bin/qx.core.dll.debug bin/ulm.zor.dll.debug bin/qx.core.pdb bin/ulm.zor.pdb \
         lib/libqx.core.a lib/libulm.zor.a include/qx/kivo_main.h include/qx/zor.h \
         lib/cmake/qxcore/qxcoreConfig.cmake LICENSE README.md cmake/toolchain-mingw64.cmake \
         sample-host/CMakeLists.txt sample-host/main.cpp sample-host/sample_host.manifest \
         sample-host/sample_host.rc \
         bin/libgcrypt-20.dll bin/libgpg-error-0.dll receipt.schema.json README-windows.md \
         licenses/NOTICE.txt licenses/LGPL-2.1 licenses/libgcrypt-mingw-w64-dev.copyright \
         licenses/libgpg-error-mingw-w64-dev.copyright; do
  [ -e "$prefix/$f" ] || { echo "missing from the zip: $f"; exit 1; }
done
cmp -s "$source/README.md" "$prefix/README.md" || { echo "the zip's README.md is not the README"; exit 1; }
cmp -s "$source/docs/receipt.schema.json" "$prefix/receipt.schema.json" ||
  { echo "the zip's receipt.schema.json is not docs/receipt.schema.json"; exit 1; }
# The pages for the zip's readers, as they are in the tree.
for page in qxshred receipts kivo_tester hosting tracing packages; do
  cmp -s "$source/docs/$page.md" "$prefix/docs/$page.md" || { echo "the zip's docs/$page.md is not the page"; exit 1; }
done
# Its own README names every file it holds, and only those.
cmake -DFOLDER="$prefix" -DREADME="$prefix/README-windows.md" \
  -P "$source/tests/package/check_zip_listing.cmake"
# Where each of the two libraries comes from, with its version and its sources.
for dll in libgcrypt-20.dll libgpg-error-0.dll; do
  grep -A2 "^bin/$dll" "$prefix/licenses/NOTICE.txt" | grep '^  source:  [^ ]* [^ ]*$' >/dev/null ||
    { echo "licenses/NOTICE.txt names no source package of $dll"; exit 1; }
done
# No source of the module travels in the zip: the sample host is the only C++ in it.
sources="$(find "$prefix" -name '*.cpp' ! -path "$prefix/sample-host/*" | sed "s|^$prefix/||")"
[ -z "$sources" ] || { echo "sources in the zip: $sources"; exit 1; }

# Each DLL is stripped, and its debug link leads to the .debug file beside it: objdump follows
# the link only when the file's CRC matches, and the compile units can come only from there.
# (grep reads all of objdump's output: with -q, objdump would die of SIGPIPE and fail the pipe.)
for dll in qx.core.dll ulm.zor.dll; do
  ! x86_64-w64-mingw32-objdump -h "$prefix/bin/$dll" | grep -q ' \.debug_info ' ||
    { echo "$dll is not stripped"; exit 1; }
  (cd "$work" && x86_64-w64-mingw32-objdump --dwarf=follow-links --dwarf=info "$prefix/bin/$dll" \
    2>&1 | grep DW_TAG_compile_unit >/dev/null) || { echo "$dll: no debug information through its link"; exit 1; }
done

# Its pkg-config file points into the unpacked zip, wherever that is.
includedir="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=includedir qxcore)"
[ -e "$includedir/kivo_main.h" ] || { echo "qxcore.pc names $includedir"; exit 1; }

# The sample host, built from the zip alone: its own toolchain file, its CMAKE_PREFIX_PATH.
cmake -S "$prefix/sample-host" -B "$work/host" \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/cmake/toolchain-mingw64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  >/dev/null
cmake --build "$work/host" >/dev/null

# The README's link by hand: `-l` finds the GNU import libraries, with and without -static (where
# GNU ld would otherwise take qx.core.lib, the Microsoft names, and fail on every member).
(cd "$prefix" && x86_64-w64-mingw32-windres -I sample-host -O coff sample-host/sample_host.rc \
   -o "$work/sample_host.res.o")
for static in "" -static; do
  (cd "$prefix" && x86_64-w64-mingw32-g++-posix -std=c++17 -municode $static -I include/qx \
     sample-host/main.cpp "$work/sample_host.res.o" -L lib -lqx.core -lulm.zor \
     -o "$work/by-hand.exe") ||
    { echo "the sample host does not link by hand${static:+ with $static}"; exit 1; }
done

rm -rf "$folder"
mkdir -p "$folder"
cp "$work/host/sample_host.exe" "$prefix"/bin/*.dll "$folder/"
echo "secret" > "$folder/victim.txt"
ZOR_TRACE_LEVEL=0 "$qx_wine" "$wine_dir" "$folder/sample_host.exe" 'C:\qx-zip-host\victim.txt' 2 \
  >"$work/host.out"
[ ! -e "$folder/victim.txt" ] || { echo "the sample host did not shred the file"; exit 1; }
grep -q "remaining passes: KIVO_RESULT_OK" "$work/host.out" || { cat "$work/host.out"; exit 1; }

# Names that Windows would turn into another file's. Each row: the name given (in the folder,
# unless it starts with a backslash), the exit status, and the file that goes ("" for none);
# every other file keeps its content, its own name. Wine reads the command line in the locale's
# encoding.
files=(r.txt ｒ.txt f.txt f.txt. aux.txt)
for row in 'ｒ.txt|0|ｒ.txt' 'f.txt.|2|' 'aux.txt|2|' '\\?\C:\qx-zip-host\f.txt.|0|f.txt.'; do
  IFS='|' read -r name status gone <<<"$row"
  for f in "${files[@]}"; do printf '%s' "$f" >"$folder/$f"; done
  [[ $name == \\* ]] || name="C:\\qx-zip-host\\$name"
  rc=0
  LC_ALL=C.UTF-8 ZOR_TRACE_LEVEL=0 "$qx_wine" "$wine_dir" "$folder/sample_host.exe" "$name" 1 \
    >"$work/host.out" 2>&1 || rc=$?
  [ "$rc" = "$status" ] ||
    { echo "the sample host given $name ended with $rc, not $status:"; cat "$work/host.out"; exit 1; }
  for f in "${files[@]}"; do
    if [ "$f" = "$gone" ]; then
      [ ! -e "$folder/$f" ] || { echo "the sample host given $name left $f"; exit 1; }
    elif [ "$(cat "$folder/$f" 2>/dev/null)" != "$f" ]; then
      echo "the sample host given $name touched $f:"; cat "$work/host.out"; exit 1
    fi
  done
done
echo "the zip works"
