#!/usr/bin/env bash
# Builds and tests every configuration: native, sanitizers, and the Windows build under Wine.
# Usage: scripts/run-tests.sh [--no-windows]
set -euo pipefail
cd "$(dirname "$0")/.."

presets=(linux linux-asan)
[ "${1:-}" = "--no-windows" ] || presets+=(windows)

for preset in "${presets[@]}"; do
  echo "==> $preset"
  cmake --workflow --preset "$preset"
done
bash bench/compare.sh --smoke
