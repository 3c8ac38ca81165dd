#!/usr/bin/env bash
# Builds and tests every configuration: native (with a benchmark smoke run and the static checks
# over its compile commands), the fuzz targets, sanitizers, and the Windows build under Wine.
# Usage: scripts/run-tests.sh [--no-windows]
set -euo pipefail
cd "$(dirname "$0")/.."

echo "==> linux"
cmake --workflow --preset linux
echo "==> benchmark smoke run"
bash bench/compare.sh --smoke
bash bench/journal.sh --smoke
bash bench/many-files.sh --smoke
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
