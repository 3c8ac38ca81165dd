#!/usr/bin/env bash
# Times a shredding of many files (1,000 of 64 KiB and 100 of 1 MiB, 35 passes, both phases) by
# qxshred --jobs 1, 2, 4 and 8, against coreutils' shred run one file after the other, and
# against what the disk can do: the same bytes written through by N writers at once (N dd
# writing in place with oflag=dsync, each over its share of the bytes).
#
# Usage: bench/many-files.sh [--rounds N] [--dir DIR] [--smoke]
#   --rounds N  rounds of every run, each round in another order (default 3)
#   --dir DIR   where the files are made (default a temporary directory under build/, so on
#               the disk the build is on); it needs room for twice the files
#   --smoke     20 files of 64 KiB and 2 of 1 MiB, 3 passes, one round: checks that every step
#               works; timings are printed but never judged
# QXSHRED=path picks the program (default build/linux/bin/qxshred).
#
# The last lines are key=value: the median seconds of each run, then ratio_jobsN_jobs1 (N = 2,
# 4, 8), ratio_jobs1_shred and ratio_jobsN_limitN (N = 1, 2, 4, 8), each the first median over
# the second. The exit status is non-zero when a step fails.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
qxshred="${QXSHRED:-$root/build/linux/bin/qxshred}"
rounds=3
dir=""
smoke=0
small_count=1000 small_size=65536 big_count=100 big_size=1048576 passes=35
readonly block=65536 jobs_list="1 2 4 8"

die() { echo "many-files.sh: $*" >&2; exit 1; }
usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }

# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
name=many-files.sh takes="--rounds --dir"
parse_options "$@"
if [ "$smoke" = 1 ]; then small_count=20 big_count=2 passes=3 rounds=1; fi
require_positive "$rounds" --rounds

[ -x "$qxshred" ] || die "no qxshred at $qxshred (build the linux preset, or set QXSHRED=)"
for tool in dd shred; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup-debian.sh installs it)"
done

# shellcheck source=bench/work_folder.sh
source "$root/bench/work_folder.sh"
make_work_folder many

total=$((small_count * small_size + big_count * big_size))
free_kib="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
need_kib=$(( (2 * total + 1023) / 1024 + 4096 ))
[ "$free_kib" -ge "$need_kib" ] || die "$dir has ${free_kib} KiB free, $need_kib KiB needed"

# The files each run starts from, copied afresh for every run.
master="$work/master"
set_dir="$work/set"
mkdir "$master"
for ((i = 0; i < small_count; i++)); do head -c "$small_size" /dev/urandom >"$master/s$i"; done
for ((i = 0; i < big_count; i++)); do head -c "$big_size" /dev/urandom >"$master/b$i"; done
# The writers' input: dd reads it from the page cache.
dd_input="$work/pattern-source.bin"
head -c "$total" /dev/urandom >"$dd_input"
sync -f "$master/s0"

# A fresh copy of the files, already on the disk, so that no write-back of an earlier run lands
# inside a timing.
fresh_set() {
  rm -rf "$set_dir"
  cp -r "$master" "$set_dir"
  sync -f "$set_dir"
}

unset ZOR_TRACE_LEVEL ZOR_LOG_FILE ZOR_LOG_FLUSH

# Every file gone, and nothing else left in the set.
set_is_empty() { [ -z "$(ls -A "$set_dir")" ]; }

step_jobs() {
  "$qxshred" --quiet --passes "$passes" --jobs "$1" "$set_dir"/* && set_is_empty
}

step_shred() {
  local file
  for file in "$set_dir"/*; do shred -n "$passes" -u "$file" || return 1; done
  set_is_empty
}

# N writers, each over a file of its own share of the bytes (in whole blocks), pass after pass.
writer_files=()
prepare_limit() {
  local n="$1" blocks share i
  blocks=$(((total + block - 1) / block))
  rm -f "$work"/writer.*
  writer_files=()
  for ((i = 0; i < n; i++)); do
    share=$((blocks / n + (i < blocks % n ? 1 : 0)))
    head -c $((share * block)) "$dd_input" >"$work/writer.$i" 2>/dev/null ||
      dd if=/dev/zero of="$work/writer.$i" bs="$block" count="$share" status=none
    writer_files+=("$work/writer.$i")
  done
  sync -f "$work/writer.0"
}

step_limit() {
  local file pids=() pid failed=0
  for file in "${writer_files[@]}"; do
    (
      blocks=$(($(stat -c %s "$file") / block))
      for ((p = 0; p < passes; p++)); do
        dd if="$dd_input" of="$file" bs="$block" count="$blocks" conv=notrunc oflag=dsync \
          status=none || exit 1
      done
    ) &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" = 0 ]
}

now() { local t="$EPOCHREALTIME"; echo "${t/,/.}"; }

declare -A times=()
methods=(shred)
for n in $jobs_list; do methods+=("jobs$n" "limit$n"); done
for ((round = 0; round < rounds; round++)); do
  # Each round starts with the next run, so that none always runs after the same one.
  for ((j = 0; j < ${#methods[@]}; j++)); do
    m="${methods[$(((round + j) % ${#methods[@]}))]}"
    case "$m" in
      jobs*) fresh_set; step=(step_jobs "${m#jobs}") ;;
      limit*) rm -rf "$set_dir"; prepare_limit "${m#limit}"; step=(step_limit) ;;
      shred) fresh_set; step=(step_shred) ;;
    esac
    start="$(now)"
    "${step[@]}" || die "round $((round + 1)): the $m run failed"
    end="$(now)"
    times[$m]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
  done
done
rm -rf "$set_dir" "$work"/writer.*


declare -A medians=()
for m in "${methods[@]}"; do medians[$m]="$(median "${times[$m]}")"; done

echo "machine: $(nproc) CPUs, $(df -PT "$dir" | awk 'NR == 2 { print $2 " on " $1 }')"
echo "files: $small_count x $small_size + $big_count x $big_size bytes in $dir, $passes passes," \
  "$rounds round(s)"
printf '%-40s %10s   %s\n' "run" "median s" "each round (s)"
printf '%-40s %10.3f   %s\n' "shred -n $passes -u, one file after the other" \
  "${medians[shred]}" "${times[shred]}"
for n in $jobs_list; do
  printf '%-40s %10.3f   %s\n' "qxshred --jobs $n" "${medians[jobs$n]}" "${times[jobs$n]}"
  printf '%-40s %10.3f   %s\n' "$n writer(s): dd oflag=dsync in place" "${medians[limit$n]}" \
    "${times[limit$n]}"
done
r41="$(ratio "${medians[jobs4]}" "${medians[jobs1]}")"
r1s="$(ratio "${medians[jobs1]}" "${medians[shred]}")"
r4l="$(ratio "${medians[jobs4]}" "${medians[limit4]}")"
echo "--jobs 4 / --jobs 1:       $r41 (goal at most 0.5)"
echo "--jobs 4 / 4-writer limit: $r4l (goal at most 1.1)"
echo "--jobs 1 / shred:          $r1s (goal at most 1.0)"
if [ "$smoke" = 1 ]; then echo "(smoke run: timings not judged)"; fi

for m in "${methods[@]}"; do echo "seconds_$m=${medians[$m]}"; done
for n in 2 4 8; do echo "ratio_jobs${n}_jobs1=$(ratio "${medians[jobs$n]}" "${medians[jobs1]}")"; done
echo "ratio_jobs1_shred=$r1s"
for n in $jobs_list; do
  echo "ratio_jobs${n}_limit${n}=$(ratio "${medians[jobs$n]}" "${medians[limit$n]}")"
done
