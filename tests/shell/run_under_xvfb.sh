#!/usr/bin/env bash
# Runs one command under a private Xvfb and a private D-Bus session bus, both
# started here. When network and mount namespaces can be made, everything
# runs inside them with /sys remounted, so a test may make the tunnel
# interface without touching the host (KV_TEST_NETNS=1 then).
#
#   run_under_xvfb.sh COMMAND [ARG]...
#
# Exit status: the command's; 77 when Xvfb or dbus-run-session is missing or
# the display does not come up.
set -u

for tool in Xvfb dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_under_xvfb: $tool is missing" >&2
    exit 77
  fi
done

if [ -z "${KV_SHELL_INNER:-}" ]; then
  for flags in -nm -rnm; do
    if unshare "$flags" sh -c 'mount -t sysfs sysfs /sys' 2>/dev/null; then
      KV_SHELL_INNER=1 exec unshare "$flags" "$0" "$@"
    fi
  done
  export KV_SHELL_INNER=0
fi
if [ "$KV_SHELL_INNER" = 1 ]; then
  mount -t sysfs sysfs /sys || exit 77
  ip link set lo up 2>/dev/null || true
  export KV_TEST_NETNS=1
fi

tmp="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT

for _ in $(seq 1 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.1
done
if [ ! -s "$tmp/display" ]; then
  echo "run_under_xvfb: the display did not come up" >&2
  cat "$tmp/xvfb.log" >&2
  exit 77
fi
export DISPLAY=":$(head -n1 "$tmp/display")"

# A sanitizer build of the program checks for leaks as it ends: what the
# toolkit never frees is not ours to report (lsan.supp names it by library;
# its allocations' stacks are unwound in full, so that they reach the
# library that made them).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:fast_unwind_on_malloc=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

dbus-run-session -- "$@"
