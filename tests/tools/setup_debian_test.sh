#!/usr/bin/env bash
# shellcheck disable=SC2016  # the fakes' bodies expand when they run, not here
# scripts/setup-debian.sh over a fake system: id, dpkg-query, apt-get and sudo are scripts that
# record their calls, and PATH holds nothing else, so that nothing is installed and a missing
# sudo is really missing.
# Usage: setup_debian_test.sh SCRIPT CASE
set -uo pipefail
script="$1"
case_name="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

fake="$work/bin"
mkdir "$fake"
for tool in bash env grep cat dirname; do ln -s "$(command -v "$tool")" "$fake/$tool"; done
export CALLS="$work/calls" INSTALLED="$work/installed" FAKE_UID=1000
: >"$CALLS"
: >"$INSTALLED"
fake_tool() { printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$fake/$1" && chmod +x "$fake/$1"; }
fake_tool id '[ "$1" = -u ] && echo "$FAKE_UID"'
fake_tool dpkg-query 'grep -qx "${@: -1}" "$INSTALLED" && echo "install ok installed"'
fake_tool apt-get 'echo "apt-get $*" >>"$CALLS"'
with_sudo() { fake_tool sudo 'echo "sudo $1" >>"$CALLS"; exec "$@"'; }
setup() { PATH="$fake" bash "$script" "$@" >"$work/out" 2>"$work/err"; }
list() { PATH="$fake" bash "$script" --list "$@"; }

# Everything of the sets but two packages of `build`, so that the two are what is missing.
all_but_two() {
  list build test windows packages | grep -vx -e cmake -e libgcrypt20-dev >"$INSTALLED"
}
install_line="apt-get install -y --no-install-recommends cmake libgcrypt20-dev"

case "$case_name" in
  NoRootNoSudoSaysWhatToRun)
    all_but_two
    setup build
    status=$?
    [ "$status" = 1 ] || fail "status $status: $(cat "$work/err")"
    grep -qxF "  apt-get update && $install_line" "$work/err" || fail "$(cat "$work/err")"
    [ ! -s "$CALLS" ] || fail "called: $(cat "$CALLS")"
    ;;
  ThroughSudoWhenNotRoot)
    all_but_two
    with_sudo
    setup build || fail "status $?: $(cat "$work/err")"
    printf '%s\n' "sudo apt-get" "apt-get update" "sudo env" \
      "$install_line" >"$work/expected"
    diff "$work/expected" "$CALLS" || fail "calls differ"
    ;;
  AsRootWithoutSudo)
    all_but_two
    FAKE_UID=0 setup build || fail "status $?: $(cat "$work/err")"
    printf '%s\n' "apt-get update" "$install_line" | diff - "$CALLS" || fail "calls differ"
    ;;
  NothingMissingNeedsNoRoot)
    list build test windows packages >"$INSTALLED"
    setup || fail "status $?: $(cat "$work/err")"
    [ ! -s "$CALLS" ] || fail "called: $(cat "$CALLS")"
    ;;
  UsageErrors)
    for words in "bogus" "build --no-windows" "--packages test" "--list -x"; do
      # shellcheck disable=SC2086  # the words are words
      setup $words
      status=$?
      [ "$status" = 2 ] || fail "$words: status $status"
      grep -q "^usage: " "$work/err" || fail "$words: $(cat "$work/err")"
      [ ! -s "$CALLS" ] || fail "$words: called: $(cat "$CALLS")"
    done
    ;;
  OldOptionsNameTheirSets)
    # What .ci/run and users have typed keeps its meaning.
    for row in ":build test windows" "--no-windows:build test" \
               "--packages:build test windows packages" \
               "--no-windows --packages:build test packages"; do
      old="${row%%:*}"
      # shellcheck disable=SC2086
      diff <(list $old) <(list ${row#*:}) || fail "'$old' is not '${row#*:}'"
    done
    ;;
  PackageCheckNeedsItsSets)
    # check-debian-packages.sh, as root, stops before it builds anything when a package of its
    # sets is missing, and names it.
    list build packages | grep -vx lintian >"$INSTALLED"
    FAKE_UID=0 PATH="$fake" bash "$(dirname "$script")/check-debian-packages.sh" >"$work/out" \
      2>"$work/err"
    status=$?
    [ "$status" = 2 ] || fail "status $status: $(cat "$work/err")"
    grep -q "not installed: lintian (bash scripts/setup-debian.sh build packages)" "$work/err" ||
      fail "$(cat "$work/err")"
    [ ! -s "$CALLS" ] || fail "called: $(cat "$CALLS")"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok"
