#!/usr/bin/env bash
# Times the first phase of many small files with and without a journal: the journal must cost
# about one small synced write per file, not a rewrite of the whole journal.
#
# Usage: bench/journal.sh [--files N] [--rounds N] [--dir DIR] [--smoke]
#   --files N   files of 4 KiB each (default 3000)
#   --rounds N  rounds of the two runs, alternating (default 3)
#   --dir DIR   where the files are made (default a temporary directory under build/, so on the
#               disk the build is on)
#   --smoke     200 files, one round: checks that every step works; timings are printed but
#               never judged
# QXSHRED=path picks the program (default build/linux/bin/qxshred).
#
# The last lines are key=value: files, plain_s, journal_s (medians), ratio_journal_plain.
# The exit status is non-zero when a step fails or the journal does not list every file.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
qxshred="${QXSHRED:-$root/build/linux/bin/qxshred}"
count=3000
rounds=3
dir=""
smoke=0

die() { echo "journal.sh: $*" >&2; exit 1; }
usage() { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; }

# shellcheck source=bench/options.sh
source "$root/bench/options.sh"
name=journal.sh takes="--files --rounds --dir"
parse_options "$@"
if [ "$smoke" = 1 ]; then count=200; rounds=1; fi
require_positive "$count" --files
require_positive "$rounds" --rounds
[ -x "$qxshred" ] || die "no qxshred at $qxshred (build the linux preset, or set QXSHRED=)"

# shellcheck source=bench/work_folder.sh
source "$root/bench/work_folder.sh"
make_work_folder journal

now() { local t="$EPOCHREALTIME"; echo "${t/,/.}"; }
# Fresh files for one run, and their list (the first phase keeps them).
make_files() {
  rm -rf "$work/files" "$work/j" "$work/j.new"
  mkdir "$work/files"
  head -c 4096 /dev/urandom >"$work/seed"
  for ((i = 0; i < count; i++)); do cp "$work/seed" "$work/files/f$i"; done
  printf '%s\n' "$work"/files/f* >"$work/list"
}

declare -A times=([plain]="" [journal]="")
for ((round = 1; round <= rounds; round++)); do
  for mode in plain journal; do
    make_files
    args=(--quiet --passes 1 --phase first --files-from "$work/list")
    [ "$mode" = journal ] && args+=(--journal "$work/j")
    sync
    start="$(now)"
    env -u QX_FAULTS "$qxshred" "${args[@]}" || die "the $mode run failed"
    end="$(now)"
    times[$mode]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') "
    if [ "$mode" = journal ]; then
      # Each file's intent before its pass, then its record after it: the records count.
      listed="$(grep '^{"add":' "$work/j" | grep -vc '"firstBegun":true')" || true
      [ "$listed" = "$count" ] || die "the journal lists $listed files, not $count"
    fi
  done
done


m_plain="$(median "${times[plain]}")"
m_journal="$(median "${times[journal]}")"
printf '%-36s %10s   %s\n' "run ($count files of 4 KiB)" "median s" "each round (s)"
printf '%-36s %10s   %s\n' "--passes 1 --phase first" "$m_plain" "${times[plain]}"
printf '%-36s %10s   %s\n' "  with --journal" "$m_journal" "${times[journal]}"
echo "files=$count"
echo "plain_s=$m_plain"
echo "journal_s=$m_journal"
echo "ratio_journal_plain=$(ratio "$m_journal" "$m_plain")"
