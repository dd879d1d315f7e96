#!/bin/bash
# tunnel_road.sh HELPER CASE: the tunnel's end-to-end road. The real helper,
# run through the fake pkexec with the configuration the desktop program
# writes, brings up a WireGuard tunnel to a real (userspace) gateway in
# another network namespace, and a request to the host behind the gateway
# goes through it, and only through it. Cases:
#   through     traffic, counters, and a capture that shows only WireGuard
#   failed_up   a failure at each step of `up` leaves nothing behind
# Exit status 77 (skipped) without root, namespaces or the tools.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

case_through() {
  e2e_client_keys
  # Before the tunnel there is no way to the host at all.
  if e2e_request >/dev/null 2>&1; then
    fail "the host behind the gateway answered without the tunnel"
  fi

  e2e_helper up
  expect_status 0
  expect_contains "pkexec calls" "$(cat "$KV_E2E_PKEXEC_LOG")" "$helper up"

  local rx0 tx0 wrx0 wtx0 answer
  rx0=$(sysfs_counter rx_bytes)
  tx0=$(sysfs_counter tx_bytes)
  wrx0=$(wg_field transfer-rx)
  wtx0=$(wg_field transfer-tx)

  e2e_capture_start
  answer=$(e2e_request) || fail "the request through the tunnel failed"
  e2e_capture_stop
  expect_eq "answer of the host" "$answer" "answer $e2e_token"

  [ "$(wg_field latest-handshakes)" -gt 0 ] || fail "no handshake with the gateway"
  [ "$(wg_field transfer-rx)" -gt "$wrx0" ] || fail "wg transfer rx did not rise"
  [ "$(wg_field transfer-tx)" -gt "$wtx0" ] || fail "wg transfer tx did not rise"
  [ "$(sysfs_counter rx_bytes)" -gt "$rx0" ] || fail "sysfs rx_bytes did not rise"
  [ "$(sysfs_counter tx_bytes)" -gt "$tx0" ] || fail "sysfs tx_bytes did not rise"

  e2e_expect_only_wireguard

  e2e_helper down
  expect_status 0
  e2e_expect_tunnel_gone "after down"
  if e2e_request >/dev/null 2>&1; then
    fail "the host behind the gateway still answers after down"
  fi
}

# Each step of `up` after validation, failing in turn: the call the stand-in
# refuses and the message the helper must end with.
failed_up_steps=(
  "ip link add kavelstrom type wireguard|wireguard_module: ip link add kavelstrom type wireguard: refused"
  "wg set kavelstrom *|wg set: refused"
  "ip -4 address add *|ip -4 address add 192.0.2.66/32 dev kavelstrom: refused"
  "ip link set dev kavelstrom mtu *|ip link set dev kavelstrom mtu 1280 up: refused"
  "ip -4 route add 0.0.0.0/0 *|ip -4 route add 0.0.0.0/0 dev kavelstrom table 51821: refused"
  "ip -4 rule add not fwmark *|ip -4 rule add not fwmark 51821 table 51821 pref 32741: refused"
  "ip -4 rule add table main *|ip -4 rule add table main suppress_prefixlength 0 pref 32740: refused"
  "ip -6 route add ::/0 *|ip -6 route add ::/0 dev kavelstrom table 51821: refused"
  "ip -6 rule add not fwmark *|ip -6 rule add not fwmark 51821 table 51821 pref 32741: refused"
  "ip -6 rule add table main *|ip -6 rule add table main suppress_prefixlength 0 pref 32740: refused"
  "resolvconf -a *|dns: neither systemd-resolved nor resolvconf is available"
)

case_failed_up() {
  e2e_client_keys
  local step pattern message
  for step in "${failed_up_steps[@]}"; do
    pattern=${step%%|*}
    message=${step#*|}
    clear_failures
    fail_call "$pattern" 'refused\n'
    clear_log
    e2e_helper up
    expect_status 1
    expect_eq "message when '$pattern' fails" "$(last_err_line)" "error: $message"
    grep -qxF -- "ip link del dev kavelstrom" "$ctl/log" || [ "$pattern" = "ip link add kavelstrom type wireguard" ] ||
      fail "no tear-down after '$pattern' failed"
    e2e_expect_tunnel_gone "after '$pattern' failed"
  done

  # What the failures left does not stand in the way of the next `up`.
  clear_failures
  e2e_helper up
  expect_status 0
  expect_eq "answer through the tunnel" "$(e2e_request)" "answer $e2e_token"
  e2e_helper down
  expect_status 0
  e2e_expect_tunnel_gone "after the last down"
}

if [ "${1-}" = --inside ]; then
  helper=$2 case_name=$3 work=$4
  # shellcheck source=SCRIPTDIR/lib.sh
  source "$here/lib.sh"
  [ -z "${KV_TRACE:-}" ] || set -x
  e2e_setup "$work"
  "case_$case_name"
  echo "ok: $case_name"
  exit 0
fi

if [ $# -ne 2 ]; then
  echo "usage: tunnel_road.sh HELPER CASE" >&2
  exit 2
fi
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
if why=$(e2e_prerequisites_missing); then
  echo "skipped: $why"
  exit 77
fi
declare -F "case_$2" >/dev/null || { echo "no case $2" >&2; exit 2; }
work=$(mktemp -d /tmp/kv-e2e.XXXXXX)
trap 'rm -rf "$work"' EXIT
e2e_enter "$0" --inside "$(realpath "$1")" "$2" "$work"
