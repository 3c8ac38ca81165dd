#!/usr/bin/env bash
# Builds qxshred (and only what it needs) and shreds the files given, or a sample file it creates
# and shows you when given none.
#
#     bash scripts/shred.sh [qxshred options] [--] [FILE...]
#
# The options are qxshred's, passed on as they are; --help and --version only ask qxshred.
# QXSHRED=PROGRAM uses that program instead of building one; the build runs
# CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set, else one per processor.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/shred"

if [ -n "${QXSHRED:-}" ]; then
  qxshred="$QXSHRED"
else
  # Build messages go to standard error, so that standard output holds only what qxshred says.
  echo "building qxshred in $build ..." >&2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF \
    -DQX_BUILD_BENCH=OFF -DQX_BUILD_TOOLS=ON >&2
  # CMake's own variable for the number of jobs, as a plain cmake --build would take it.
  jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
  cmake --build "$build" --target qxshred --parallel "$jobs" >&2
  qxshred="$build/bin/qxshred"
fi

# The options of qxshred that take a value, as its own --help shows them ("-n,--passes N"), so
# that no option's value is taken for a FILE, whatever options qxshred gains.
value_options=" $("$qxshred" --help | sed -n '/^Options:$/,/^$/ s/^  \(-[^ ]*\) [^ ].*/\1/p' |
                   tr ',\n' '  ')"
if [ -z "${value_options// /}" ]; then
  echo "shred.sh: $qxshred --help shows no option that takes a value" >&2
  exit 1
fi
takes_value() { [[ "$value_options" == *" $1 "* ]]; }

# What the arguments hold, read as qxshred reads them: an option's value is the next word,
# whatever it is ("--" too), unless it is attached ("--passes=3", "-n3", "-qn3"); every word
# after "--" is a FILE.
have_file=0
have_phase=0
info_only=0
expects_value=""
after_mark=0
for arg in "$@"; do
  if [ "$after_mark" = 1 ]; then have_file=1; continue; fi
  if [ -n "$expects_value" ]; then expects_value=""; continue; fi
  case "$arg" in
    --) after_mark=1 ;;
    --help | --version) info_only=1 ;;
    --phase | --phase=*) have_phase=1; [ "$arg" != --phase ] || expects_value="$arg" ;;
    --*=*) ;;
    --?*) if takes_value "$arg"; then expects_value="$arg"; fi ;;
    -?*)
      # A cluster of short options: the first one that takes a value takes the rest of the word,
      # or the next word when nothing is left.
      for ((i = 1; i < ${#arg}; i++)); do
        [ "${arg:i:1}" != h ] || info_only=1
        if takes_value "-${arg:i:1}"; then
          [ "$i" != $((${#arg} - 1)) ] || expects_value="-${arg:i:1}"
          break
        fi
      done
      ;;
    *) have_file=1 ;;
  esac
done
# An option without its value is qxshred's to refuse; the sample must not become its value.
if [ "$have_file" = 1 ] || [ "$info_only" = 1 ] || [ -n "$expects_value" ]; then
  exec "$qxshred" "$@"
fi

sample_dir="$(mktemp -d)"
cleanup() { rm -rf "$sample_dir"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
sample="$sample_dir/sample.txt"
for i in $(seq 1 2000); do echo "line $i of a file that holds something secret"; done >"$sample"
first_bytes() { head -c 32 "$sample" | od -An -v -tx1 | tr -s ' \n' ' '; }
echo "sample file: $sample ($(stat -c %s "$sample") bytes)"
echo "first bytes before: $(first_bytes)"
if [ "$have_phase" = 1 ]; then
  # The user chose the phase: one run, as asked.
  "$qxshred" "$@" "$sample"
else
  "$qxshred" --phase first "$@" "$sample"
  echo "first bytes after the first phase: $(first_bytes)"
  "$qxshred" --phase remaining "$@" "$sample"
fi
if [ ! -e "$sample" ]; then
  echo "the sample file has been overwritten and deleted"
elif [ "$have_phase" = 1 ]; then
  echo "first bytes now: $(first_bytes) (the sample is removed on exit)"
else
  echo "the sample file is still there"
  exit 1
fi
