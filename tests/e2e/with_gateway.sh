#!/bin/bash
# with_gateway.sh [--gateway-host NAME] -- COMMAND [ARG]...: runs COMMAND
# with a real WireGuard gateway one veth away (lib.sh's e2e_setup), as the
# road of the whole program needs it: the real helper through the fake
# pkexec, and the fake service handing out that gateway to every device it
# registers. Must run inside tests/netns/run-in-netns.sh (started with
# --no-blackhole, and without NAME among its --host names).
#
# - NAME (default gw.kavelstrom.net, the program's built-in gateway host)
#   resolves to the gateway's link address, and registrations name no
#   Endpoint, so the program takes its default "NAME:51820".
# - Registrations hand out the gateway's public key, its tunnel address as
#   DNS, and device addresses from 192.0.2.66 on; each device the fake
#   registers is allowed at the gateway as soon as it appears.
# - COMMAND finds KV_E2E_WORK (the set-up's directory; tests/e2e/probe.sh
#   checks it), KV_E2E_HOST (the URL of the web server behind the gateway,
#   only reachable through the tunnel), KV_E2E_TOKEN (the name of a file
#   there that holds "answer TOKEN"; the file "large" holds 3 MB) and
#   KV_E2E_PKEXEC_LOG (the helper calls made through pkexec).
#
# Everything runs as process 1 of a PID namespace made here, so every daemon
# of the set-up ends with COMMAND. Exit status: COMMAND's; 77 when a tool
# the gateway needs is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

gateway_host=gw.kavelstrom.net
if [ "${1-}" = --gateway-host ]; then
  gateway_host=$2
  shift 2
fi
[ "${1-}" = -- ] && shift
[ $# -gt 0 ] || { echo "usage: with_gateway.sh [--gateway-host NAME] -- COMMAND [ARG]..." >&2; exit 2; }

if [ -z "${KV_GATEWAY_INNER:-}" ]; then
  [ -n "${KV_FAKE_CONTROL:-}" ] || { echo "with_gateway: run inside tests/netns/run-in-netns.sh" >&2; exit 2; }
  # shellcheck source=SCRIPTDIR/lib.sh
  source "$here/lib.sh"
  if why=$(e2e_prerequisites_missing); then
    echo "with_gateway: skipped: $why" >&2
    exit 77
  fi
  KV_GATEWAY_INNER=1 exec unshare --pid --fork --kill-child --mount-proc "$0" --gateway-host "$gateway_host" -- "$@"
fi
unset KV_GATEWAY_INNER

# The caller's tools (node, the browser's driver) stay on PATH after lib.sh narrows it.
caller_path=$PATH
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
work=$(mktemp -d /tmp/kv-gateway.XXXXXX)
watcher=
cleanup() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
e2e_setup "$work"
# Something to fetch that the home view's counters show.
head -c 3000000 /dev/zero >"$work/www/large"

if getent hosts "$gateway_host" >/dev/null; then
  echo "with_gateway: $gateway_host already resolves; leave it out of run-in-netns's hosts" >&2
  exit 2
fi
printf '%s %s\n' "$e2e_gateway_link_ip" "$gateway_host" >>/etc/hosts

node -e '
  const [control, key, dns, first] = process.argv.slice(1);
  fetch(control + "/gateway", { method: "POST", headers: { "content-type": "application/json" },
    body: JSON.stringify({ public_key: key, endpoint: null, dns, first_address: first }) })
    .then((r) => { if (!r.ok) process.exit(1); });' \
  "$KV_FAKE_CONTROL" "$(cat "$work/gateway/public_key")" "$(cat "$work/gateway/address")" "${e2e_client_tunnel_address%/*}" ||
  fail "the fake service did not take the gateway"

node "$here/gateway_watch.mjs" "$KV_FAKE_CONTROL" "$e2e_netns" "$e2e_gateway_if" </dev/null 2>"$work/watch.err" &
watcher=$!

export KV_E2E_WORK=$work KV_E2E_HOST="http://$e2e_host_ip:$e2e_host_port" \
  KV_E2E_TOKEN=$e2e_token PATH="$work/bin:$caller_path"
set +e
"$@"
rc=$?
set -e
if [ -s "$work/watch.err" ]; then
  echo "--- gateway watcher:" >&2
  cat "$work/watch.err" >&2
fi
exit "$rc"
