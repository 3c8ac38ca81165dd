#!/usr/bin/env bash
# Builds qxshred and shreds the files given, or a sample file it creates when given none.
# Usage: scripts/shred.sh [qxshred options] [FILE...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

cmake --preset linux -S "$root" >/dev/null
cmake --build --preset linux --target qxshred >/dev/null
qxshred="$root/build/linux/bin/qxshred"

have_file=0
for arg in "$@"; do
  case "$arg" in -*) ;; *) have_file=1 ;; esac
done
if [ "$have_file" = 1 ]; then
  exec "$qxshred" "$@"
fi

sample="$(mktemp -d)/sample.txt"
for i in $(seq 1 2000); do echo "line $i of a file that holds something secret"; done > "$sample"
echo "sample file: $sample ($(stat -c %s "$sample") bytes)"
echo "first bytes before: $(head -c 32 "$sample" | od -An -tx1 | tr -s ' ')"
"$qxshred" --phase first "$@" "$sample"
echo "first bytes after the first phase: $(head -c 32 "$sample" | od -An -tx1 | tr -s ' ')"
"$qxshred" --phase remaining "$@" "$sample"
if [ -e "$sample" ]; then echo "the sample file is still there"; exit 1; fi
echo "the sample file has been overwritten and deleted"
rmdir "$(dirname "$sample")"
