#!/usr/bin/env bash
# Builds qxshred and shreds the files given, or a sample file it creates when given none.
# Usage: scripts/shred.sh [qxshred options] [FILE...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

echo "building qxshred (build/linux) ..." >&2
(cd "$root" && cmake --preset linux >/dev/null)
(cd "$root" && cmake --build --preset linux --target qxshred >/dev/null)
qxshred="$root/build/linux/bin/qxshred"

have_file=0
expects_value=0
for arg in "$@"; do
  if [ "$expects_value" = 1 ]; then expects_value=0; continue; fi
  case "$arg" in
    -n|--passes|--phase) expects_value=1 ;;
    -*) ;;
    *) have_file=1 ;;
  esac
done
if [ "$have_file" = 1 ]; then
  exec "$qxshred" "$@"
fi

sample="$(mktemp -d)/sample.txt"
for i in $(seq 1 2000); do echo "line $i of a file that holds something secret"; done > "$sample"
echo "sample file: $sample ($(stat -c %s "$sample") bytes)"
echo "first bytes before: $(head -c 32 "$sample" | od -An -v -tx1 | tr -s ' \n' ' ')"
"$qxshred" --phase first "$@" "$sample"
echo "first bytes after the first phase: $(head -c 32 "$sample" | od -An -v -tx1 | tr -s ' \n' ' ')"
"$qxshred" --phase remaining "$@" "$sample"
if [ -e "$sample" ]; then echo "the sample file is still there"; exit 1; fi
echo "the sample file has been overwritten and deleted"
rmdir "$(dirname "$sample")"
