#!/bin/bash
# Stands in for pkexec in the core's namespace tests: "pkexec HELPER ACTION".
# Runs the real helper (KV_REAL_HELPER) with ACTION, or, when the test asks,
# a scripted one. The program starts pkexec with none of its environment, so
# the two settings come from fake_pkexec.env beside this file (netns_core.sh
# writes it). The test steers it with files in KV_PKEXEC_DIR:
#   delay_<action>   seconds to wait before the helper runs
#   hold_<action>    while present, the call waits before the helper runs
#   script           present: "up" makes a plain tun link "kavelstrom" and
#                    "down" removes it, instead of the real helper
#   exit_<action>    exit with this status instead (stderr_<action> is
#                    written to standard error first); read before the
#                    "start" line, so a call already logged keeps its outcome
# and finds in "log" one line per call: "start <action> <helper path>",
# then "end <action> <status>"; stdin_up keeps the last `up` input.
set -uo pipefail
# shellcheck source=/dev/null  # written by netns_core.sh
source "${0%/*}/fake_pkexec.env"
dir=${KV_PKEXEC_DIR:?}
helper=$1
action=$2
forced_exit=
[ ! -f "$dir/exit_$action" ] || forced_exit=$(cat "$dir/exit_$action")
forced_stderr=
[ ! -f "$dir/stderr_$action" ] || forced_stderr=$(cat "$dir/stderr_$action")
echo "start $action $helper" >>"$dir/log"
finish() {
  echo "end $action $1" >>"$dir/log"
  exit "$1"
}
if [ "$action" = up ]; then
  cat >"$dir/stdin_up.new"
  mv "$dir/stdin_up.new" "$dir/stdin_up"
fi
[ ! -f "$dir/delay_$action" ] || sleep "$(cat "$dir/delay_$action")"
while [ -f "$dir/hold_$action" ]; do sleep 0.05; done
if [ -n "$forced_exit" ]; then
  [ -z "$forced_stderr" ] || printf '%s\n' "$forced_stderr" >&2
  finish "$forced_exit"
fi
if [ -f "$dir/script" ]; then
  case $action in
    up) /usr/bin/ip link del kavelstrom 2>/dev/null; /usr/bin/ip tuntap add dev kavelstrom mode tun; finish $? ;;
    down) /usr/bin/ip link del kavelstrom; finish $? ;;
  esac
fi
if [ "$action" = up ]; then
  "$KV_REAL_HELPER" "$action" <"$dir/stdin_up"
else
  "$KV_REAL_HELPER" "$action" </dev/null
fi
finish $?
