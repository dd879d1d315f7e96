#!/bin/bash
# check_plain_build.sh SOURCE_DIR SCRATCH_DIR HOOKED_OBJECT AUTOMATED_OBJECT:
# configures SOURCE_DIR into SCRATCH_DIR with no option given (tests on, as
# CTest makes them) and compiles the window shell's test hooks and WebDriver
# support there. Neither may carry anything: the hooks' D-Bus interface lets
# anyone on the session bus run scripts in the page and write files, and
# WebDriver lets a driver take over the window. HOOKED_OBJECT and
# AUTOMATED_OBJECT ("none" when that tree lacks them) are the same objects of
# a tree built with both, where the markers must be found.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: check_plain_build.sh SOURCE_DIR SCRATCH_DIR HOOKED_OBJECT AUTOMATED_OBJECT" >&2
  exit 2
fi
source=$1 scratch=$2 hooked=$3 automated=$4
hook_marker=com.kavelstrom.desktop.Test
automation_marker=automation-started

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

# Only the cache goes: the options are the defaults every time, and the
# objects already built stay for the next run.
mkdir -p "$scratch"
rm -f "$scratch/CMakeCache.txt"
cmake -S "$source" -B "$scratch" -G Ninja >"$scratch/configure.log" 2>&1 ||
  fail "configure failed: $(tail -n 20 "$scratch/configure.log")"

cached() { sed -n "s/^$1:[A-Z]*=//p" "$scratch/CMakeCache.txt"; }
[ "$(cached BUILD_TESTING)" = ON ] || fail "BUILD_TESTING is not on by default: $(cached BUILD_TESTING)"
[ "$(cached KV_SHELL_TEST_HOOKS)" = OFF ] || fail "KV_SHELL_TEST_HOOKS defaults to $(cached KV_SHELL_TEST_HOOKS)"
[ "$(cached KV_AUTOMATION)" = OFF ] || fail "KV_AUTOMATION defaults to $(cached KV_AUTOMATION)"

object_of() {
  ninja -C "$scratch" -t targets all | sed -n "s|^\(.*/$1\.o\): .*|\1|p"
}
hooks=$(object_of test_hooks.cc)
automation=$(object_of automation.cc)
[ -n "$hooks" ] && [ -n "$automation" ] || fail "no test_hooks.cc or automation.cc object in the plain tree"
ninja -C "$scratch" -j 2 "$hooks" "$automation" >"$scratch/build.log" 2>&1 ||
  fail "building the objects failed: $(tail -n 20 "$scratch/build.log")"

if grep -qaF "$hook_marker" "$scratch/$hooks"; then
  fail "a plain build carries the test hooks ($hook_marker in $hooks)"
fi
if grep -qaF "$automation_marker" "$scratch/$automation"; then
  fail "a plain build carries WebDriver support ($automation_marker in $automation)"
fi

# Without this the check above could pass by looking for the wrong text.
if [ "$hooked" != none ]; then
  grep -qaF "$hook_marker" "$hooked" || fail "$hook_marker is not in $hooked, a build with the hooks"
fi
if [ "$automated" != none ]; then
  grep -qaF "$automation_marker" "$automated" || fail "$automation_marker is not in $automated, a build with WebDriver"
fi
echo "ok: a plain configure builds neither the test hooks nor WebDriver support"
