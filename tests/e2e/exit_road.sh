#!/bin/bash
# exit_road.sh PROGRAM: the real program ended by a stop signal while a
# connect is under way. The tray's "toggle" starts a connect whose
# GET /api/connections the fake service holds; the answer is released and
# SIGTERM, SIGINT, SIGHUP or SIGQUIT follows after a short delay, a little
# longer each round, so that the signal lands before, during and after the
# moment the connect asks for the helper's `up`. Each time, once the program and every
# helper it started have ended, nothing of the tunnel may be left: no link,
# rule, route, resolvconf record or wireguard-go daemon.
#
# Runs inside tests/netns/run-in-netns.sh, tests/e2e/with_gateway.sh (the
# real helper behind the fake pkexec, a real gateway) and
# tests/shell/run_under_xvfb.sh; the program must be built with the shell's
# test hooks, through which the tray item is chosen. Exit status 77 (skipped)
# without root or a tool.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..

# Microseconds from the release of the answer to the signal, one round each:
# the connect asks for its `up` a millisecond or two after the answer.
delays=(0 200 400 700 1000 1500 2500 5000)
signals=(TERM INT HUP QUIT)

if [ "${1-}" != --inside ]; then
  [ $# -eq 1 ] && [ -x "$1" ] || { echo "usage: exit_road.sh PROGRAM" >&2; exit 2; }
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root (namespaces)"; exit 77; }
  for tool in Xvfb dbus-run-session gdbus curl node; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
  done
  program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
  [ -x "$(dirname "$program")/kavelstrom-tunnel" ] || { echo "no kavelstrom-tunnel beside $program" >&2; exit 2; }
  # The run's network namespace is private already: the display's wrapper
  # must not make another one without the fake service in it.
  KV_SHELL_INNER=0 exec "$root/tests/netns/run-in-netns.sh" --no-blackhole --host kavelstrom.net \
    --host api.ipify.org -- "$here/with_gateway.sh" -- "$root/tests/shell/run_under_xvfb.sh" "$0" --inside "$program"
fi
program=$2
helper=$(dirname "$program")/kavelstrom-tunnel

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

control() {
  curl -sf --noproxy '*' -X "$1" -H 'Content-Type: application/json' ${3:+--data "$3"} "$KV_FAKE_CONTROL$2"
}

# until_true SECONDS WHAT COMMAND...: polls COMMAND every 50 ms.
until_true() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "timed out waiting for $what"
}

# spin MICROSECONDS: a wait finer than a sleep process can give.
spin() {
  local end=$((${EPOCHREALTIME/./} + $1))
  while ((${EPOCHREALTIME/./} < end)); do :; done
}

hooks() {
  gdbus call --session --dest com.kavelstrom.desktop --object-path /com/kavelstrom/desktop/Test \
    --method "com.kavelstrom.desktop.Test.$1" "${@:2}"
}
tray_made() { hooks State 2>/dev/null | grep -qF '"tray":{"exists":true'; }
connections_asked() { control GET /requests | grep -q '"method":"GET","path":"/api/connections'; }
helpers_running() { pgrep -f -- "$helper" >/dev/null; }
no_helper_running() { ! helpers_running; }

control POST /accounts '{"email":"exit@example.com","password":"pw-exit-road","balance_bytes":5000000000}' >/dev/null
token=$(control POST /sessions '{"email":"exit@example.com","client":"app"}' | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[ -n "$token" ] || fail "the fake service gave no token"

home=$(mktemp -d /tmp/kv-exit-road.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data/kavelstrom" "$home/cache" "$home/config" "$home/run"
chmod 0700 "$home/run"
printf '{"token":"%s","email":"exit@example.com","device":null}' "$token" >"$home/data/kavelstrom/session.json"

for ((round = 0; round < ${#delays[@]}; round++)); do
  delay=${delays[round]}
  signal=${signals[round % ${#signals[@]}]}
  what="SIG$signal ${delay} us after the answer (round $round)"
  control DELETE /requests >/dev/null
  control POST /rules '{"method":"GET","path_prefix":"/api/connections","action":"hold"}' >/dev/null

  env -i HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/run" PATH="$PATH" DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    LANG=C.UTF-8 GDK_BACKEND=x11 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS="${UBSAN_OPTIONS-}" \
    "$program" --hidden 2>"$home/stderr" &
  pid=$!
  until_true 90 "the program's tray ($what)" tray_made
  hooks Activate toggle >/dev/null
  until_true 30 "GET /api/connections ($what)" connections_asked

  control POST /release-held >/dev/null
  spin "$delay"
  kill -s "$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "$what: the program ended with status $status: $(tail -n 5 "$home/stderr")"

  # A helper the program started goes on without it; whatever it leaves is
  # there once it has ended.
  until_true 60 "the helpers to end ($what)" no_helper_running
  if ! "$here/probe.sh" gone "$what"; then
    echo "--- helper calls:" >&2
    cat "$KV_E2E_PKEXEC_LOG" >&2
    exit 1
  fi
  # Every `up` came before the exit's tear-down and was taken down by it;
  # one started after it would have run on behind the program.
  ups=$(grep -c ' up$' "$KV_E2E_PKEXEC_LOG" || true)
  downs=$(grep -c ' down$' "$KV_E2E_PKEXEC_LOG" || true)
  [ "$ups" = "$downs" ] || fail "$what: $ups helper ups but $downs downs: $(cat "$KV_E2E_PKEXEC_LOG")"
done
echo "ok: ${#delays[@]} stops by signal during a connect left no tunnel behind"
