#!/usr/bin/env bash
# scripts/shred.sh run over a built qxshred (QXSHRED=...): its words reach qxshred as they are,
# it adds no option the user gave, and its sample file never outlives it.
# Usage: shred_script_test.sh SCRIPT QXSHRED CASE
set -uo pipefail
script="$1"
export QXSHRED="$2"
case_name="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QX_FAULTS="GetDiskFreeSpace:1:0:512" ZOR_TRACE_LEVEL=0
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
fail() { echo "FAIL: $*"; exit 1; }
no_sample_left() { [ -z "$(ls -A "$TMPDIR")" ] || fail "left behind: $(ls -A "$TMPDIR")"; }

case "$case_name" in
  BracketedName)
    cd "$work" && printf 'keep' >notes && printf 'secret' >'[notes]'
    bash "$script" -n 3 '[notes]' >out 2>err || fail "status $?: $(cat err)"
    [ "$(cat notes)" = keep ] || fail "notes was touched"
    [ ! -e '[notes]' ] || fail "[notes] is still there"
    grep -qxF "[notes]	remaining	3	KIVO_RESULT_OK" out || fail "$(cat out)"
    ;;
  HelpMakesNoSample)
    bash "$script" --help >"$work/out" 2>"$work/err" || fail "status $?"
    grep -q "Usage: qxshred" "$work/out" || fail "$(cat "$work/out")"
    ! grep -q "sample" "$work/out" || fail "a sample was made"
    no_sample_left
    ;;
  PhaseGivenIsTheOnlyOne)
    bash "$script" --phase first -n 3 >"$work/out" 2>"$work/err" || fail "status $?: $(cat "$work/err")"
    [ "$(grep -c "KIVO_RESULT_OK" "$work/out")" = 1 ] || fail "$(cat "$work/out")"
    grep -q "	first	3	KIVO_RESULT_OK" "$work/out" || fail "$(cat "$work/out")"
    no_sample_left
    ;;
  SampleIsShreddedAndRemoved)
    bash "$script" -n 2 >"$work/out" 2>"$work/err" || fail "status $?: $(cat "$work/err")"
    grep -q "overwritten and deleted" "$work/out" || fail "$(cat "$work/out")"
    no_sample_left
    ;;
  SampleUnlessAFileIsNamed)
    # Which words name a FILE, as qxshred reads them: an option's value never does. Each row:
    # what is shredded (sample, the file f, or nothing: qxshred's usage error), then the words.
    cd "$work" || fail "cd $work"
    while read -r expected words; do
      printf 'secret' >f && rm -f r.jsonl
      read -ra argv <<<"$words"
      status=0
      bash "$script" "${argv[@]}" >out 2>err || status=$?
      case "$expected" in
        sample)
          [ "$status" = 0 ] || fail "$words: status $status: $(cat err)"
          grep -q "overwritten and deleted" out || fail "$words: $(cat out)"
          [ "$(cat f)" = secret ] || fail "$words: f was touched"
          ;;
        file)
          [ "$status" = 0 ] || fail "$words: status $status: $(cat err)"
          [ ! -e f ] || fail "$words: f is still there"
          ! grep -q "sample" out || fail "$words: a sample was made: $(cat out)"
          ;;
        usage)
          [ "$status" = 2 ] || fail "$words: status $status: $(cat err)"
          [ "$(cat f)" = secret ] || fail "$words: f was touched"
          ! grep -q "sample" out || fail "$words: a sample was made: $(cat out)"
          ;;
      esac
      if [[ "$words" == *r.jsonl* ]] && [ "$expected" != usage ]; then
        shredded="$work/f"
        [ "$expected" = file ] || shredded="$TMPDIR/[^\"]*/sample\.txt"
        grep -q "\"path\":\"$shredded\"" r.jsonl ||
          fail "$words: the receipt: $(cat r.jsonl 2>&1)"
      fi
      no_sample_left
    done <<'ROWS'
sample --report r.jsonl -n 2
sample --passes 3
sample -n2
sample -qn 2
sample --passes 3 --
file -- f
file --passes=3 f
file -n 2 --report r.jsonl f
usage -n 2 --report
ROWS
    ;;
  SampleIsRemovedOnFailure)
    # The first phase fails: the script fails, and still removes its sample.
    QX_FAULTS="GetDiskFreeSpace:1:0:512,WriteFile:1:112" bash "$script" >"$work/out" 2>"$work/err" &&
      fail "a failed shredding passed"
    no_sample_left
    ;;
  BuildTakesTheParallelLevel)
    # A copy of the script in a tree of its own, over a cmake that only records how it was
    # called and "builds" qxshred as a link to the real one.
    mkdir -p "$work/tree/scripts" "$work/fake"
    cp "$script" "$work/tree/scripts/shred.sh"
    cat >"$work/fake/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$CALLS"
if [ "$1" = --build ]; then mkdir -p "$2/bin" && ln -sf "$REAL_QXSHRED" "$2/bin/qxshred"; fi
FAKE
    chmod +x "$work/fake/cmake"
    export REAL_QXSHRED="$QXSHRED" CALLS="$work/calls"
    unset QXSHRED
    for row in "3:3" "17:17" ":$(nproc)"; do
      level="${row%%:*}"; jobs="${row#*:}"
      rm -f "$CALLS"
      CMAKE_BUILD_PARALLEL_LEVEL="$level" PATH="$work/fake:$PATH" \
        bash "$work/tree/scripts/shred.sh" --version >"$work/out" 2>"$work/err" ||
        fail "level '$level': status $?: $(cat "$work/err")"
      grep -q "^qxshred " "$work/out" || fail "level '$level': $(cat "$work/out")"
      grep -qx -- "--build $work/tree/build/shred --target qxshred --parallel $jobs" "$CALLS" ||
        fail "level '$level': $(cat "$CALLS")"
    done
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok"
