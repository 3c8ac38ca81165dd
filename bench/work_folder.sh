# Sourced by the benchmark scripts: the folder a run works in. Everything the run makes is in a
# folder of its own inside DIR (--dir, else a new folder under build/), removed however the run
# ends. Needs `root`, `dir` and `die`; sets `work` (and makes `dir` absolute).
# Usage: make_work_folder NAME   (build/NAME.XXXXXX, DIR/qxNAME.XXXXXX)
make_work_folder() {
  made_dir=0
  if [ -z "$dir" ]; then
    mkdir -p "$root/build"
    dir="$(mktemp -d "$root/build/$1.XXXXXX")"
    made_dir=1
  fi
  [ -d "$dir" ] && [ -w "$dir" ] || die "$dir is not a writable directory"
  dir="$(cd "$dir" && pwd -P)"
  work="$(mktemp -d "$dir/qx$1.XXXXXX")"
  trap remove_work_folder EXIT
}

remove_work_folder() {
  rm -rf "$work"
  if [ "$made_dir" = 1 ]; then rmdir "$dir" 2>/dev/null || true; fi
}
