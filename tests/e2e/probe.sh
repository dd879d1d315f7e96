#!/bin/bash
# probe.sh CHECK [WHAT]: checks of the set-up of with_gateway.sh, for tests
# that drive the program from elsewhere (the WebDriver roads). Prints why and
# exits 1 when a check fails.
#   capture-start   starts a packet capture on the client's veth end
#   capture-check   ends it: only WireGuard crossed, never the request in the clear
#   gone WHAT       no interface, rule, route or DNS record of the tunnel is left
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
work=${KV_E2E_WORK:?run inside with_gateway.sh}
e2e_token=$(cat "$work/token")

case "${1-}" in
  capture-start) e2e_capture_start ;;
  capture-check) e2e_capture_stop; e2e_expect_only_wireguard ;;
  gone) e2e_expect_tunnel_gone "${2:?gone WHAT}" ;;
  *) echo "usage: probe.sh capture-start | capture-check | gone WHAT" >&2; exit 2 ;;
esac
