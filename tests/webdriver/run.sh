#!/usr/bin/env bash
# Drives the real program with WebKitWebDriver: inside the namespaces of
# tests/netns (the fake service on 443 for the program's host names), with a
# real WireGuard gateway one veth away that the real helper connects to
# (tests/e2e/with_gateway.sh), under a private Xvfb and session bus
# (tests/shell/run_under_xvfb.sh).
#
#   run.sh PROGRAM [node --test option]...
#
# Exit status: node's; 77 when WebKitWebDriver, Xvfb, root or a tool of the
# gateway is missing.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."

if [ -z "${KV_WD_INNER:-}" ]; then
  for tool in WebKitWebDriver Xvfb dbus-run-session gdbus node curl xclip; do
    command -v "$tool" >/dev/null 2>&1 || { echo "webdriver: $tool is missing" >&2; exit 77; }
  done
  [ "$(id -u)" = 0 ] || { echo "webdriver: needs root (namespaces)" >&2; exit 77; }
  [ $# -ge 1 ] && [ -x "$1" ] || { echo "usage: run.sh PROGRAM [ARG]..." >&2; exit 2; }
  export KV_PROGRAM="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  [ -x "$(dirname "$KV_PROGRAM")/kavelstrom-tunnel" ] ||
    { echo "webdriver: no kavelstrom-tunnel beside $KV_PROGRAM" >&2; exit 2; }
  shift
  export KV_ARTIFACTS="$(mkdir -p "${KV_ARTIFACTS:-$root/build/artifacts}" && cd "${KV_ARTIFACTS:-$root/build/artifacts}" && pwd)"
  # Only this run's screenshots.
  rm -rf "$KV_ARTIFACTS/webdriver"
  # The run's own network namespace is already private: the shell wrapper
  # must not make another one without the fake in it.
  KV_WD_INNER=1 KV_SHELL_INNER=0 exec "$root/tests/netns/run-in-netns.sh" \
    --no-blackhole --host kavelstrom.net --host api.ipify.org -- \
    "$root/tests/e2e/with_gateway.sh" -- "$root/tests/shell/run_under_xvfb.sh" "$0" "$@"
fi

unset KV_WD_INNER
# The roads judge what the window shows, not how the program ends, so the
# sanitizer build's leak check at exit tells them nothing; and the full
# unwinding of every allocation's stack that the window tests' leak check
# needs slows the whole window down until the page's requests time out.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}fast_unwind_on_malloc=1:detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec node --test --test-concurrency=1 "$@" "${KV_WD_TESTS:-$here/roads.test.mjs}"
