#!/usr/bin/env bash
# check_subproject.sh SOURCE_DIR BUILD_DIR CMAKE
# Builds qx.core inside a host project (add_subdirectory) with none of the test and tool
# dependencies available, once with our ulm.zor and once against an installed one
# (QX_ZOR=system), and shreds a file with the host each time.
set -euo pipefail
source="$1"; build="$2"; cmake="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

no_dependencies=()
for p in GTest CLI11 nlohmann_json benchmark; do
  no_dependencies+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON")
done

shred_with() {  # shred_with HOST
  echo "secret" > "$work/victim"
  ZOR_TRACE_LEVEL=0 "$1" "$work/victim"
  [ ! -e "$work/victim" ] || { echo "$1 did not shred the file"; exit 1; }
}

echo "== bundled ulm.zor"
"$cmake" -S "$source/tests/package/superproject" -B "$work/bundled" -DQX_SOURCE_DIR="$source" \
  "${no_dependencies[@]}" >/dev/null
"$cmake" --build "$work/bundled" --parallel 2 >/dev/null
shred_with "$work/bundled/superhost"

echo "== the host's own ulm.zor (QX_ZOR=system)"
"$cmake" --install "$build" --prefix "$work/zor" --component runtime >/dev/null
"$cmake" --install "$build" --prefix "$work/zor" --component development >/dev/null
# Only the tracing library is the host's: our module must come from the sub-project.
rm -f "$work"/zor/lib/libqx.core.so* "$work/zor/include/qx/kivo_main.h"
"$cmake" -S "$source/tests/package/superproject" -B "$work/system" -DQX_SOURCE_DIR="$source" \
  -DQX_ZOR=system -DCMAKE_PREFIX_PATH="$work/zor" "${no_dependencies[@]}" >/dev/null
"$cmake" --build "$work/system" --parallel 2 >/dev/null
if [ -n "$(find "$work/system" -name 'libulm.zor.so*')" ]; then
  echo "QX_ZOR=system built ulm.zor"; exit 1
fi
# grep reads all of ldd's output: with -q it would leave at the match, and ldd, still writing,
# would die of SIGPIPE and fail the pipe.
ldd "$work/system/superhost" | grep "libulm.zor.so.1 => $work/zor/lib/libulm.zor.so.1" >/dev/null \
  || { echo "the host does not load the installed ulm.zor:"; ldd "$work/system/superhost"; exit 1; }
shred_with "$work/system/superhost"
echo "sub-project builds work"
