#!/usr/bin/env bash
# Times a whole 35-pass shredding by qxshred against what the disk can do with the same
# durability (dd writing through) and against coreutils' shred, then counts the write and seek
# calls that the shredding makes on its file and its peak memory, beside a bare host's.
# Each run's processor time (user + system, of all its processes) is printed beside its wall
# time: the disk's noise from round to round is larger than the cost of tracing, which is
# processor time, so that cost is given as a ratio of both.
#
# Usage: bench/compare.sh [--size BYTES] [--rounds N] [--dir DIR] [--smoke]
#   --size BYTES  size of the file shredded (default 268435456, 256 MiB)
#   --rounds N    rounds of the four runs, alternating (default 3)
#   --dir DIR     where the files are made (default a temporary directory under build/, so on
#                 the disk the build is on); it needs room for three files of the size
#   --smoke       1 MiB, one round: checks that every step works and that the counts are as
#                 expected; timings are printed but never judged
# QXSHRED=path picks the program (default build/linux/bin/qxshred), SAMPLE_HOST=path the bare
# host (default build/linux/bin/sample_host: the module, shredding one file in both phases).
#
# The last lines are key=value: ratio_dd_dsync, ratio_trace, ratio_shred (each qxshred's median
# wall time over the other's), cpu_ratio_trace (the same of processor times) and
# cpu_ratio_trace_goal, writes_per_pass, expected_writes_per_pass, seeks_per_pass, peak_rss_kib,
# bare_host_peak_rss_kib.
# The exit status is non-zero when a step fails or a count is not the expected one.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
qxshred="${QXSHRED:-$root/build/linux/bin/qxshred}"
sample_host="${SAMPLE_HOST:-$root/build/linux/bin/sample_host}"
size=$((256 * 1024 * 1024))
rounds=3
dir=""
smoke=0
readonly passes=35 block=65536

die() { echo "compare.sh: $*" >&2; exit 1; }
usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }

# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
name=compare.sh takes="--size --rounds --dir"
parse_options "$@"
if [ "$smoke" = 1 ]; then size=$((1024 * 1024)); rounds=1; fi
require_positive "$size" --size "number of bytes"
require_positive "$rounds" --rounds

[ -x "$qxshred" ] || die "no qxshred at $qxshred (build the linux preset, or set QXSHRED=)"
[ -x "$sample_host" ] ||
  die "no bare host at $sample_host (build the linux preset, or set SAMPLE_HOST=)"
for tool in dd shred strace /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup-debian.sh installs it)"
done

# shellcheck source=bench/work_folder.sh
source "$root/bench/work_folder.sh"
make_work_folder compare

free_kib="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
need_kib=$(( (3 * size + 1023) / 1024 + 1024 ))
[ "$free_kib" -ge "$need_kib" ] || die "$dir has ${free_kib} KiB free, $need_kib KiB needed"

# The file each run starts from, and the input of dd: dd cannot go round its input, so the
# 64 KiB pattern is laid end to end to the file's size once; dd reads it from the page cache.
master="$work/master.bin"
pattern="$work/pattern.bin"
dd_input="$work/pattern-source.bin"
target="$work/target.bin"
log="$work/trace.log"
head -c "$size" /dev/urandom >"$master"
head -c "$block" /dev/urandom >"$pattern"
{
  for ((i = 0; i < size / block; i++)); do cat "$pattern"; done
  head -c $((size % block)) "$pattern"
} >"$dd_input"
sync "$master" "$dd_input"

# A fresh copy, already on the disk, and the whole file system synced, so that no write-back
# of an earlier run (a trace log, the copy itself) lands inside a timing.
fresh_copy() {
  rm -f "$target" "$log"
  cp "$master" "$target"
  sync -f "$target"
}

# Tracing is off unless a run turns it on, and buffered as by default, whatever the caller's
# environment says.
unset ZOR_TRACE_LEVEL ZOR_LOG_FILE ZOR_LOG_FLUSH

# qxshred_both WRAPPER... -- OPTION...: the first phase, then the remaining passes (which
# delete the file), each under WRAPPER; the file must be gone afterwards.
qxshred_both() {
  local -a wrapper=() options=()
  while [ "$1" != "--" ]; do wrapper+=("$1"); shift; done
  shift
  options=("$@")
  "${wrapper[@]}" "$qxshred" "${options[@]}" --quiet --passes "$passes" --phase first \
    "$target" &&
    "${wrapper[@]}" "$qxshred" "${options[@]}" --quiet --passes "$passes" --phase remaining \
      "$target" &&
    [ ! -e "$target" ]
}

rss_kib=0
bare_rss_kib=0
time_report="$work/time.txt"
# The largest peak memory of the runs that time -v reported, or $1 when it is larger.
largest_rss() {
  local kib largest="$1"
  for kib in $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$time_report"); do
    [ "$kib" -le "$largest" ] || largest="$kib"
  done
  echo "$largest"
}

step_ours() {
  : >"$time_report"
  qxshred_both /usr/bin/time -v -a -o "$time_report" -- || return 1
  rss_kib="$(largest_rss "$rss_kib")"
}

# The module alone, in a host that does nothing else: the floor under qxshred's peak memory.
# Untimed.
bare_host_run() {
  : >"$time_report"
  /usr/bin/time -v -o "$time_report" "$sample_host" "$target" "$passes" >/dev/null &&
    [ ! -e "$target" ] || return 1
  bare_rss_kib="$(largest_rss "$bare_rss_kib")"
}

step_traced() {
  qxshred_both env ZOR_LOG_FILE="$log" -- --trace || return 1
  [ -s "$log" ] || { echo "qxshred --trace wrote no trace line to $log" >&2; return 1; }
}

step_dd() {
  local i
  for ((i = 0; i < passes; i++)); do
    dd if="$dd_input" of="$target" bs=64k conv=notrunc oflag=dsync status=none || return 1
  done
}

step_shred() {
  shred -n "$passes" -u "$target" && [ ! -e "$target" ]
}

# The clock, and the processor time of the processes this shell has waited for (the second line
# of `times`, user and system), both in seconds. Neither starts a process, whose time would count.
now() { local t="$EPOCHREALTIME"; printf -v "$1" '%s' "${t/,/.}"; }
cpu_report="$work/cpu.txt"
children_cpu() {
  times >"$cpu_report"
  printf -v "$1" '%s' "$(awk 'NR == 2 {
      for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
      printf "%.3f", s }' "$cpu_report")"
}

declare -A times=() cpu=() cpu_median=()
start='' end='' cpu_start='' cpu_end=''
methods=(ours traced dd shred)
for ((round = 0; round < rounds; round++)); do
  # Each round starts with the next method, so that none always runs after the same one.
  for ((j = 0; j < ${#methods[@]}; j++)); do
    m="${methods[$(((round + j) % ${#methods[@]}))]}"
    fresh_copy
    children_cpu cpu_start
    now start
    "step_$m" || die "round $((round + 1)): the $m run failed"
    now end
    children_cpu cpu_end
    times[$m]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
    cpu[$m]+="$(awk -v a="$cpu_start" -v b="$cpu_end" 'BEGIN { printf "%.3f", b - a }') "
  done
  fresh_copy
  bare_host_run || die "round $((round + 1)): the bare host's run failed"
done
rm -f "$target" "$log"

per_pass() { awk -v n="$1" -v p="$passes" 'BEGIN { q = n / p; if (q == int(q)) print q; else printf "%.2f", q }'; }

# The calls of one more shredding, untimed: every write and seek qxshred makes, and which of
# them went to the shredded file (strace -y names each descriptor's file).
fresh_copy
target_path="$(realpath "$target")"
calls="$work/strace.txt"
qxshred_both strace -f -qq -y -e trace=write,pwrite64,writev,lseek -A -o "$calls" -- ||
  die "the qxshred run under strace failed"
# Before its remaining phase qxshred renames the file to names of zeros in its folder, and the
# passes of that phase are written under the last of them.
read -r file_writes file_seeks all_writes all_seeks < <(awk -v want="<$target_path>" \
    -v folder="<$(dirname "$target_path")/" '
  { sub(/^[0-9]+ +/, "") }
  /^(write|pwrite64|writev|lseek)\(/ {
    call = substr($0, 1, index($0, "(") - 1)
    args = substr($0, index($0, "(") + 1)
    named = substr(args, index(args, "<"))
    named = substr(named, 1, index(named, ">"))
    renamed = substr(named, 1, length(folder)) == folder &&
              substr(named, length(folder) + 1) ~ /^0+>$/
    onFile = named == want || renamed
    if (call == "lseek") { seeks++; if (onFile) fileSeeks++ } else { writes++; if (onFile) fileWrites++ }
  }
  END { print fileWrites + 0, fileSeeks + 0, writes + 0, seeks + 0 }' "$calls")
expected_writes=$(((size + block - 1) / block))

m_ours="$(median "${times[ours]}")"
m_traced="$(median "${times[traced]}")"
m_dd="$(median "${times[dd]}")"
m_shred="$(median "${times[shred]}")"
ratio_dd="$(ratio "$m_ours" "$m_dd")"
ratio_trace="$(ratio "$m_traced" "$m_ours")"
ratio_shred="$(ratio "$m_ours" "$m_shred")"
for m in "${methods[@]}"; do cpu_median[$m]="$(median "${cpu[$m]}")"; done
cpu_ratio_trace="$(ratio "${cpu_median[traced]}" "${cpu_median[ours]}")"
# The goal of the wall times (tracing adds at most 5 % to a shredding's time) said of processor
# times: tracing's added processor time within 5 % of (1)'s wall time. A shredding waits on the
# disk far longer than it computes, so this ratio's bound is well above 1.05.
cpu_trace_goal="$(awk -v w="$m_ours" -v c="${cpu_median[ours]}" \
  'BEGIN { if (c > 0) printf "%.3f", 1 + 0.05 * w / c; else print "nan" }')"

echo "machine: $(nproc) CPUs, $(df -PT "$dir" | awk 'NR == 2 { print $2 " on " $1 }')"
echo "file: $size bytes in $dir, $rounds round(s), $passes passes"
printf '%-36s %10s %10s   %s\n' "run" "median s" "median CPU" "each round: wall s / CPU s"
row() {
  local -a wall used
  local rounds_text="" i
  read -ra wall <<<"${times[$2]}"
  read -ra used <<<"${cpu[$2]}"
  for i in "${!wall[@]}"; do
    rounds_text+="$(awk -v w="${wall[$i]}" 'BEGIN { printf "%.3f", w }')/${used[$i]} "
  done
  printf '%-36s %10.3f %10.3f   %s\n' "$1" "$3" "${cpu_median[$2]}" "$rounds_text"
}
row "(1) qxshred, tracing off" ours "$m_ours"
row "(2) qxshred --trace, log beside it" traced "$m_traced"
row "(3) 35 x dd oflag=dsync" dd "$m_dd"
row "(4) shred -n 35 -u" shred "$m_shred"
echo "CPU is user + system time of all the run's processes, from the shell's wait"
echo "(1)/(3) against the write-through limit: $ratio_dd (goal at most 1.03)"
echo "(2)/(1) cost of tracing, wall time:      $ratio_trace (goal at most 1.05)"
echo "(2)/(1) cost of tracing, CPU time:       $cpu_ratio_trace (goal at most $cpu_trace_goal:" \
  "the added processor time within 5 % of (1)'s wall time; the disk's waits do not reach it)"
echo "(1)/(4) against shred:                   $ratio_shred (shred syncs once per pass instead of" \
  "writing through, so on a disk with a write cache it is expected to be faster)"
echo "calls of (1) on the file: $file_writes writes, $file_seeks seeks over $passes passes" \
  "(all of qxshred: $all_writes writes, $all_seeks seeks)"
echo "peak memory of (1): $rss_kib KiB (goal under 8192); a bare host of the module:" \
  "$bare_rss_kib KiB"
[ "$smoke" = 0 ] || echo "smoke run: timings are shown, not judged"

echo "ratio_dd_dsync=$ratio_dd"
echo "ratio_trace=$ratio_trace"
echo "ratio_shred=$ratio_shred"
echo "cpu_ratio_trace=$cpu_ratio_trace"
echo "cpu_ratio_trace_goal=$cpu_trace_goal"
echo "writes_per_pass=$(per_pass "$file_writes")"
echo "expected_writes_per_pass=$expected_writes"
echo "seeks_per_pass=$(per_pass "$file_seeks")"
echo "peak_rss_kib=$rss_kib"
echo "bare_host_peak_rss_kib=$bare_rss_kib"

status=0
if [ "$file_writes" -ne $((expected_writes * passes)) ]; then
  echo "compare.sh: $file_writes writes on the file, $((expected_writes * passes)) expected" >&2
  status=1
fi
if [ "$file_seeks" -ne "$passes" ]; then
  echo "compare.sh: $file_seeks seeks on the file, $passes expected" >&2
  status=1
fi
[ "$rss_kib" -gt 0 ] || { echo "compare.sh: no peak memory was measured" >&2; status=1; }
[ "$bare_rss_kib" -gt 0 ] ||
  { echo "compare.sh: no peak memory of the bare host was measured" >&2; status=1; }
exit "$status"
