#!/usr/bin/env bash
# check_install.sh BUILD_DIR HOST_SOURCE CMAKE SOURCE_DIR
# Installs the build into a temporary prefix, checks the tools' documents and manual pages, and
# builds hosts against it: through the CMake package and through pkg-config.
set -euo pipefail
build="$1"; host="$2"; cmake="$3"; source="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/qx/kivo_main.h include/qx/zor.h \
         lib/libqx.core.so lib/libqx.core.so.1 lib/libqx.core.so.1.0.0 \
         lib/libulm.zor.so lib/libulm.zor.so.1 lib/libulm.zor.so.1.0.0 \
         lib/libqx.posix.so.1 lib/libqx.posix.so.1.0.0 \
         lib/cmake/qxcore/qxcoreConfig.cmake lib/pkgconfig/qxcore.pc lib/pkgconfig/ulm-zor.pc \
         bin/qxshred bin/kivo_tester share/man/man1/qxshred.1.gz share/man/man1/kivo_tester.1.gz \
         share/doc/qxshred/README.md share/doc/qxshred/changelog; do
  [ -e "$prefix/$f" ] || { echo "missing from the installation: $f"; exit 1; }
done
# The schema of a receipt goes with the tools whenever the tree has one.
if [ -e "$source/docs/receipt.schema.json" ]; then
  cmp -s "$source/docs/receipt.schema.json" "$prefix/share/doc/qxshred/receipt.schema.json" ||
    { echo "the receipt's schema is not installed"; exit 1; }
fi
# Each page with the package of its reader; the library's beside its license.
for page in README.md:share/doc/qxshred docs/qxshred.md:share/doc/qxshred \
            docs/receipts.md:share/doc/qxshred docs/kivo_tester.md:share/doc/qxshred \
            docs/hosting.md:share/doc/qxcore docs/packages.md:share/doc/qxcore \
            docs/tracing.md:share/doc/qxcore; do
  file="${page%%:*}"; installed="$prefix/${page#*:}/$(basename "$file")"
  cmp -s "$source/$file" "$installed" || { echo "$file is not installed as ${installed#"$prefix"/}"; exit 1; }
done
grep -q "^qxcore (" "$prefix/share/doc/qxshred/changelog" ||
  { echo "share/doc/qxshred/changelog is no changelog"; exit 1; }
# Each manual page has the sections that --help lacks, and names the folder of the README (under
# the prefix the build was configured for, not this one). Read from the page's source: a machine
# without man-db has no man.
for page in qxshred kivo_tester; do
  source_of_page="$(zcat "$prefix/share/man/man1/$page.1.gz")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS '"EXIT STATUS"' ENVIRONMENT FILES EXAMPLES \
                 '"SEE ALSO"'; do
    grep -qx "\.SH $section" <<<"$source_of_page" || { echo "$page(1) has no section $section"; exit 1; }
  done
  grep -qF "/share/doc/qxshred" <<<"$source_of_page" || { echo "$page(1) does not name its README"; exit 1; }
done
environment="$(zcat "$prefix/share/man/man1/qxshred.1.gz" | sed -n '/^\.SH ENVIRONMENT$/,/^\.SH FILES$/p')"
for variable in ZOR_TRACE_LEVEL ZOR_LOG_FILE ZOR_LOG_FLUSH QX_WINDOW_DIR QX_DRIVE_ QX_FAULTS; do
  grep -q "^\.B $variable" <<<"$environment" || { echo "qxshred(1) does not describe $variable"; exit 1; }
done
# Only the public headers: no source of the module (such as the list of its Microsoft-ABI
# members, which lives beside its sources) comes along.
sources="$(find "$prefix" -name '*.cpp' | sed "s|^$prefix/||")"
[ -z "$sources" ] || { echo "sources installed: $sources"; exit 1; }
# No generic header names at the top of the prefix.
for f in include/zor.h include/kivo_main.h; do
  [ ! -e "$prefix/$f" ] || { echo "installed at the top of include/: $f"; exit 1; }
done

# Sonames, and run paths on the programs only.
for lib in qx.core ulm.zor qx.posix; do
  so="$prefix/lib/lib$lib.so.1.0.0"
  readelf -d "$so" | grep -q "Library soname: \[lib$lib.so.1\]" \
    || { echo "lib$lib.so: soname is not lib$lib.so.1"; exit 1; }
  if readelf -d "$so" | grep -E 'R(UN)?PATH'; then echo "lib$lib.so has a run path"; exit 1; fi
done
# ulm.zor exports its C functions and nothing else (no object of the C++ library's headers).
leaked="$(nm -D --defined-only "$prefix/lib/libulm.zor.so" | awk '{print $3}' |
          grep -Ev '^(trace_enabled|zor_[a-z_]+)$' || true)"
[ -z "$leaked" ] || { echo "libulm.zor.so exports more than its C functions: $leaked"; exit 1; }
# The stand-in exports its functions under its own names only: its Windows functions as
# qxposix_CreateFileA and so on, beside its qxposix_ extensions; no Windows name, nothing of C++.
leaked="$(nm -D --defined-only "$prefix/lib/libqx.posix.so.1" | awk '{print $3}' |
          grep -Ev '^qxposix_([A-Z][A-Za-z]+|[a-z_]+)$' || true)"
[ -z "$leaked" ] || { echo "libqx.posix.so exports more than its interface: $leaked"; exit 1; }
# The module uses the installed stand-in, not a copy of its own.
readelf -d "$prefix/lib/libqx.core.so.1" | grep -q 'NEEDED.*\[libqx.posix.so.1\]' \
  || { echo "libqx.core.so does not link libqx.posix.so.1"; exit 1; }
readelf -d "$prefix/bin/qxshred" | grep -q 'RUNPATH.*\$ORIGIN/../lib' \
  || { echo "qxshred has no run path to ../lib"; exit 1; }

"$cmake" -S "$host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/host" >/dev/null

# The installed programs find the installed libraries by themselves.
echo "secret" > "$work/victim"
env -u LD_LIBRARY_PATH ZOR_TRACE_LEVEL=0 "$prefix/bin/qxshred" -q --passes 2 "$work/victim"
[ ! -e "$work/victim" ] || { echo "the installed qxshred did not shred the file"; exit 1; }

# The libraries carry no run path, and the host's own run path reaches only what it links
# directly (not ulm.zor behind qx.core): outside the system's folders, the loader is told.
export LD_LIBRARY_PATH="$prefix/lib"
echo "secret" > "$work/victim"
ZOR_TRACE_LEVEL=0 "$work/host/tiny_host" "$work/victim"
[ ! -e "$work/victim" ] || { echo "the tiny host did not shred the file"; exit 1; }

# A host whose own GetFileSize answers 0 and whose WriteFile writes nothing (as a Windows
# compatibility library's might) does not take the module's calls: a second hard link of the file
# it shreds ends with the bytes that the tiny host's passes leave in the same file, not the
# original ones.
printf 'secret %05d\n' $(seq 1 6000) >"$work/original"
for shredder in tiny_host namesake_host; do
  cp "$work/original" "$work/$shredder.victim"
  ln "$work/$shredder.victim" "$work/$shredder.link"
  ZOR_TRACE_LEVEL=0 "$work/host/$shredder" "$work/$shredder.victim" ||
    { echo "$shredder: the module did not shred the file"; exit 1; }
  [ ! -e "$work/$shredder.victim" ] || { echo "$shredder: the file is still there"; exit 1; }
done
! cmp -s "$work/original" "$work/tiny_host.link" ||
  { echo "the tiny host's passes left the original bytes"; exit 1; }
cmp -s "$work/tiny_host.link" "$work/namesake_host.link" ||
  { echo "a host's own GetFileSize and WriteFile took the module's calls: its file was not written"; exit 1; }

# The sample host of the documents, as its build lines say.
"$cmake" -S "$source/docs/sample-host" -B "$work/sample" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/sample" >/dev/null
echo "secret" > "$work/victim"
ZOR_TRACE_LEVEL=0 "$work/sample/sample_host" "$work/victim" 2 >/dev/null
[ ! -e "$work/victim" ] || { echo "the sample host did not shred the file"; exit 1; }

# The same host, built with nothing but what pkg-config says.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# Linked without LD_LIBRARY_PATH: the flags alone find the stand-in behind the module.
# shellcheck disable=SC2046  # the flags are words
env -u LD_LIBRARY_PATH g++ -std=c++11 -o "$work/pc_host" "$host/main.cpp" \
  $(pkg-config --cflags --libs qxcore)
echo "secret" > "$work/victim"
ZOR_TRACE_LEVEL=0 "$work/pc_host" "$work/victim"
[ ! -e "$work/victim" ] || { echo "the pkg-config host did not shred the file"; exit 1; }
echo "installed package works"
