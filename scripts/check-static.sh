#!/usr/bin/env bash
# Static checks of every C++ file of the tree: the formatting of .clang-format, cppcheck, and the
# clang-tidy checks of .clang-tidy, the last two over the compile commands of the Linux build.
# Usage: scripts/check-static.sh [BUILD_DIR]   (default build/linux, configured when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
jobs=$(nproc)

if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset linux >/dev/null
fi

mapfile -d '' files < <(find . \( -path ./build -o -path ./.git \) -prune -o \
                             -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

echo "==> clang-format (${#files[@]} files)"
clang-format --dry-run --Werror "${files[@]}"

echo "==> cppcheck"
# googletest.cfg teaches cppcheck the test macros, which it would otherwise misparse.
cppcheck --project="$build/compile_commands.json" -i"$build" --library=googletest \
         --enable=warning,performance,portability --inline-suppr --quiet --error-exitcode=1 \
         -j "$jobs"

echo "==> clang-tidy"
# Every unit of the build that is ours; .clang-tidy says which checks and which headers.
source_dirs="$(pwd)/(qx|ulm|platform|tools|tests|bench)/"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
run-clang-tidy -p "$build" -j "$jobs" -quiet "$source_dirs" >"$output" 2>&1 || status=$?
# Only the findings: the tool also prints each command and a count of warnings per unit.
sed 's/\x1b\[[0-9;]*m//g' "$output" | grep -E "(error|warning):|^ " | grep -v "warnings generated" || true
if [ "$status" != 0 ]; then
  echo "clang-tidy found the above" >&2
  exit 1
fi
echo "static checks: clean"
