#!/bin/bash
# run_case.sh HELPER CASE: runs one system test of the tunnel helper in its
# own network, mount and PID namespaces. Exit status 77 (skipped) when this
# machine cannot make them or lacks wireguard-go. KV_TRACE=1 traces the case.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

if [ $# -ne 2 ]; then
  echo "usage: run_case.sh HELPER CASE" >&2
  exit 2
fi
if why=$(prerequisites_missing); then
  echo "skipped: $why"
  exit 77
fi

helper=$(realpath "$1")
case_name=$2
work=$(mktemp -d /tmp/kv-tunnel-case.XXXXXX)
# Only the non-root case runs the helper as nobody; it must reach both.
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT

# The case body is process 1 of the new PID namespace: when it ends, the
# kernel kills whatever it left running (wireguard-go daemons included).
# shellcheck disable=SC2016  # expanded by the inner shell
unshare --net --mount --pid --fork --mount-proc \
  /bin/bash -c '
    set -euo pipefail
    [ -z "${KV_TRACE:-}" ] || set -x
    source "$1/lib.sh"
    source "$1/cases.sh"
    helper=$2
    declare -F "case_$3" >/dev/null || { echo "no case $3" >&2; exit 2; }
    ns_setup "$4"
    "case_$3"
    echo "ok: $3"
  ' run_case "$here" "$helper" "$case_name" "$work"
