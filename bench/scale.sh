#!/usr/bin/env bash
# Time and peak memory of qxshred as the work grows: a run over 1,000, 10,000 and 100,000 files
# of 4 KiB (one pass, -r over folders of 1,000 files, --jobs N), the same files through
# --phase first --journal and then --resume, and a receipt of 10,000 files x 35 passes checked
# with --check-report and made into a --certificate.
#
# Usage: bench/scale.sh [--rounds N] [--jobs N] [--counts "N..."] [--dir DIR] [--check] [--smoke]
#   --rounds N  rounds of every measurement (default 1); the median is judged, each is printed
#   --counts L  the numbers of files of the runs, smallest first (default "1000 10000 100000")
#   --jobs N    the runs' --jobs (default 8)
#   --dir DIR   where the files are made (default a temporary directory under build/, so on
#               the disk the build is on); it needs about 4.5 KiB and an inode a file
#   --check     exit non-zero when a goal is missed (by default the goals are only printed)
#   --smoke     100 and 400 files, a receipt of 100 files x 35 passes: checks that every step
#               works in a few seconds; goals are printed but never judged
# QXSHRED=path picks the program (default build/linux/bin/qxshred).
#
# Goals: a run's peak under 64 MiB + 0.25 KiB a file at each count, and the growth of the peak
# from the smallest to the largest count under 0.25 KiB a file (the 64 MiB would hide it up to
# 100,000 files); a check's and a certificate's peak under 32 MiB + 0.1 KiB a file; a run's time
# per file at the largest count at most 1.2 x that at the smallest (a fixed start-up cost makes
# small runs dearer per file, which is no growth). Peaks are the maximum resident set of
# qxshred and its workers, from /usr/bin/time.
#
# The last lines are key=value: for each kind of run (run, first, resume) and count,
# KIND.files, KIND.seconds, KIND.peak_kib, KIND.peak_kib_per_file, KIND.us_per_file on one
# line; then check.* and certificate.*; then goal.NAME=met|missed. The exit status is non-zero
# when a step fails, or with --check when a goal is missed.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
qxshred="${QXSHRED:-$root/build/linux/bin/qxshred}"
rounds=1
dir=""
smoke=0
check=0
jobs=8
counts="1000 10000 100000"
receipt_files=10000
readonly receipt_passes=35 per_folder=1000 file_size=4096

die() { echo "scale.sh: $*" >&2; exit 1; }
usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }

# --check and --jobs are this script's own; the rest are the benchmarks' common options.
common=()
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check=1; shift ;;
    --jobs) [ $# -ge 2 ] || die "--jobs needs a value"; jobs="$2"; shift 2 ;;
    --counts) [ $# -ge 2 ] || die "--counts needs a value"; counts="$2"; shift 2 ;;
    *) common+=("$1"); shift ;;
  esac
done
# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
name=scale.sh takes="--rounds --dir"
parse_options "${common[@]+"${common[@]}"}"
if [ "$smoke" = 1 ]; then counts="100 400" receipt_files=100 rounds=1; fi
require_positive "$rounds" --rounds
require_positive "$jobs" --jobs
for count in $counts; do require_positive "$count" --counts; done
[ "$(wc -w <<<"$counts")" -ge 2 ] || die "--counts needs two numbers or more"
[ -x "$qxshred" ] || die "no qxshred at $qxshred (build the linux preset, or set QXSHRED=)"
[ -x /usr/bin/time ] || die "/usr/bin/time is missing (Debian's package 'time')"

# shellcheck source=bench/work_folder.sh
source "$root/bench/work_folder.sh"
make_work_folder scale

largest="${counts##* }"
need_kib=$((largest * 5 + 65536))
free_kib="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
free_inodes="$(df -Pi "$work" | awk 'NR == 2 { print $4 }')"
[ "$free_kib" -ge "$need_kib" ] || die "$dir has ${free_kib} KiB free, $need_kib KiB needed"
[ "$free_inodes" = "-" ] || [ "$free_inodes" -ge $((largest + 1000)) ] ||
  die "$dir has $free_inodes inodes free, $((largest + 1000)) needed"

unset ZOR_TRACE_LEVEL ZOR_LOG_FILE ZOR_LOG_FLUSH QX_FAULTS

tree="$work/tree"
# COUNT files of 4 KiB under $tree, in folders of $per_folder, made by one split per folder.
make_tree() {
  local count="$1" folder left take
  rm -rf "$tree"
  mkdir "$tree"
  for ((folder = 0, left = count; left > 0; folder++, left -= take)); do
    take=$((left < per_folder ? left : per_folder))
    mkdir "$tree/d$folder"
    head -c $((take * file_size)) /dev/zero | (cd "$tree/d$folder" && split -b "$file_size" -a 4 -d - f)
  done
  sync -f "$tree"
}

files_left() { find "$tree" -type f 2>/dev/null | wc -l; }

# Runs qxshred with the arguments given under /usr/bin/time; sets `seconds` and `peak_kib`.
measured() {
  local out="$work/time.out"
  /usr/bin/time -f '%e %M' -o "$out" "$qxshred" "$@" || return 1
  read -r seconds peak_kib <"$out"
}

declare -A secs=() peaks=()
# Adds one round of KIND at COUNT.
note() { secs[$1.$2]+="$seconds "; peaks[$1.$2]+="$peak_kib "; }

for ((round = 1; round <= rounds; round++)); do
  for count in $counts; do
    make_tree "$count"
    measured -q -n 1 -r --jobs "$jobs" "$tree" || die "the run over $count files failed"
    [ ! -e "$tree" ] || die "the run over $count files left $(files_left) files"
    note run "$count"

    make_tree "$count"
    rm -f "$work/j"
    measured -q -n 1 --phase first -r --jobs "$jobs" --journal "$work/j" "$tree" ||
      die "the first phase over $count files failed"
    # Each file's intent before its pass, then its record after it: the records count.
    listed="$(grep '^{"add":' "$work/j" | grep -vc '"firstBegun":true')" || true
    [ "$listed" = "$count" ] || die "the journal lists $listed files, not $count"
    note first "$count"
    measured -q --resume "$work/j" --jobs "$jobs" || die "the resume of $count files failed"
    left="$(files_left)"
    [ "$left" = 0 ] || die "the resume of $count files left $left files"
    note resume "$count"
    rm -rf "$tree"
  done

  # The receipt is made once; checking it is what is measured.
  if [ ! -e "$work/r.jsonl" ]; then
    make_tree "$receipt_files"
    start="$EPOCHREALTIME"
    "$qxshred" -q -n "$receipt_passes" -r --jobs "$jobs" --report "$work/r.jsonl" "$tree" ||
      die "the run that makes the receipt failed"
    receipt_seconds="$(awk -v a="${start/,/.}" -v b="${EPOCHREALTIME/,/.}" \
      'BEGIN { printf "%.2f", b - a }')"
  fi
  measured --check-report "$work/r.jsonl" >/dev/null || die "the receipt does not check"
  note check "$receipt_files"
  measured --certificate --output "$work/c.html" "$work/r.jsonl" >/dev/null ||
    die "the certificate cannot be made"
  note certificate "$receipt_files"
done

per() { awk -v a="$1" -v b="$2" -v f="$3" 'BEGIN { printf f, a / b }'; }
declare -A med_s=() med_kib=()
line_of() {  # KIND COUNT: the key=value line of its medians
  local key="$1.$2" s kib
  s="$(median "${secs[$key]}")"
  kib="$(median "${peaks[$key]}")"
  med_s[$key]="$s" med_kib[$key]="$kib"
  echo "$1.files=$2 $1.seconds=$s $1.peak_kib=$kib" \
    "$1.peak_kib_per_file=$(per "$kib" "$2" %.3f)" \
    "$1.us_per_file=$(per "$(awk -v s="$s" 'BEGIN { print s * 1e6 }')" "$2" %.1f)"
}

echo "machine: $(nproc) CPUs, $(df -PT "$dir" | awk 'NR == 2 { print $2 " on " $1 }')"
echo "files of $file_size bytes in folders of $per_folder in $dir, --jobs $jobs, $rounds round(s)"
printf '%-34s %10s %10s   %s\n' "run" "median s" "peak KiB" "each round (s; KiB)"
for kind in run first resume; do
  for count in $counts; do
    printf '%-34s %10s %10s   %s; %s\n' "$kind, $count files" "$(median "${secs[$kind.$count]}")" \
      "$(median "${peaks[$kind.$count]}")" "${secs[$kind.$count]}" "${peaks[$kind.$count]}"
  done
done
for kind in check certificate; do
  printf '%-34s %10s %10s   %s; %s\n' "$kind, $receipt_files files x $receipt_passes" \
    "$(median "${secs[$kind.$receipt_files]}")" "$(median "${peaks[$kind.$receipt_files]}")" \
    "${secs[$kind.$receipt_files]}" "${peaks[$kind.$receipt_files]}"
done
echo "receipt: $(wc -c <"$work/r.jsonl") bytes, $(wc -l <"$work/r.jsonl") lines," \
  "made in ${receipt_seconds} s"
if [ "$smoke" = 1 ]; then echo "(smoke run: goals not judged)"; fi

for kind in run first resume; do
  for count in $counts; do line_of "$kind" "$count"; done
done
for kind in check certificate; do
  line_of "$kind" "$receipt_files"
  echo "$kind.passes=$receipt_passes $kind.receipt_bytes=$(wc -c <"$work/r.jsonl")"
done

# met when awk's condition holds
goal() { if awk "BEGIN { exit !($2) }"; then echo "goal.$1=met"; else echo "goal.$1=missed"; missed=1; fi; }
missed=0
smallest="${counts%% *}"
for kind in run first resume; do
  all=1
  for count in $counts; do
    awk -v k="${med_kib[$kind.$count]}" -v n="$count" 'BEGIN { exit !(k < 65536 + 0.25 * n) }' ||
      all=0
  done
  goal "${kind}_peak" "$all == 1"
  growth="$(awk -v a="${med_kib[$kind.$smallest]}" -v b="${med_kib[$kind.$largest]}" \
    -v m="$smallest" -v n="$largest" 'BEGIN { printf "%.3f", (b - a) / (n - m) }')"
  echo "$kind.peak_growth_kib_per_file=$growth"
  goal "${kind}_peak_growth" "$growth < 0.25"
  time_ratio="$(awk -v a="${med_s[$kind.$smallest]}" -v b="${med_s[$kind.$largest]}" \
    -v m="$smallest" -v n="$largest" 'BEGIN { printf "%.3f", (b / n) / (a / m) }')"
  echo "$kind.time_per_file_ratio=$time_ratio"
  goal "${kind}_time" "$time_ratio <= 1.2"
done
for kind in check certificate; do
  goal "${kind}_peak" "${med_kib[$kind.$receipt_files]} < 32768 + 0.1 * $receipt_files"
done
if [ "$check" = 1 ] && [ "$smoke" = 0 ] && [ "$missed" = 1 ]; then exit 1; fi
exit 0
