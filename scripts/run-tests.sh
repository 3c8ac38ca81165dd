#!/usr/bin/env bash
# Builds and tests every configuration: native (with a benchmark smoke run and the static checks
# over its compile commands), the fuzz targets, sanitizers, and the Windows build under Wine.
# Usage: scripts/run-tests.sh [--no-windows]
set -euo pipefail
cd "$(dirname "$0")/.."

# The retries of a run in BUILD_DIR: no test is retried; only Wine's start-up is, once, and
# cmake/wine/qx-wine says so in the log of ctest's last run.
retried_tests() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  grep -h '^qx-wine: retried' "$log" || true
}

echo "==> linux"
cmake --workflow --preset linux
# Every test has its kind (unit, program, wine, fuzz: tests/CMakeLists.txt), so that
# `ctest -L unit` runs all the fast ones.
unlabelled=$(ctest --test-dir build/linux -N -LE '^(unit|program|wine|fuzz)$' | grep 'Test *#' || true)
if [ -n "$unlabelled" ]; then
  echo "tests without a label:" >&2
  echo "$unlabelled" >&2
  exit 1
fi
echo "==> benchmark smoke run"
bash bench/compare.sh --smoke
bash bench/journal.sh --smoke
bash bench/many-files.sh --smoke
bash bench/scale.sh --smoke
echo "==> static checks"
bash scripts/check-static.sh build/linux

echo "==> fuzz targets (a fixed number of inputs each)"
cmake --workflow --preset fuzz

presets=(linux-asan linux-tsan)
[ "${1:-}" = "--no-windows" ] || presets+=(windows)
for preset in "${presets[@]}"; do
  echo "==> $preset"
  cmake --workflow --preset "$preset"
done

# A start-up that needed a retry is a flake to find, not a pass: named here, last.
retried=
[ "${1:-}" = "--no-windows" ] || retried=$(retried_tests build/windows)
if [ -n "$retried" ]; then
  echo "==> retried (Wine's start-up):"
  echo "$retried"
fi
