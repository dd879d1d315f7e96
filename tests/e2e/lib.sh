# shellcheck shell=bash
# The end-to-end harness's tunnel half: a client, a WireGuard gateway and a
# host behind it, all inside namespaces the run makes itself (README.md).
#
# Built on the helper's system-test library (tests/tunnel/lib.sh): its
# ns_setup gives the fresh sysfs, the private /run (and so /run/wireguard),
# and the stand-ins over /usr/sbin whose `ip` turns the WireGuard link into
# wireguard-go; its failure switches (fail_call) and assertions are used as
# they are.
#
# Must be sourced by a shell that is process 1 of private network, mount and
# PID namespaces (e2e_enter makes them), so every daemon started here dies
# with it and nothing reaches the host's network.

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/../tunnel/lib.sh
source "$e2e_dir/../tunnel/lib.sh"

# The addresses of the set-up, all from the documentation ranges.
e2e_client_veth=kvc
e2e_gateway_veth=kvg
e2e_client_link_ip=198.51.100.1
e2e_gateway_link_ip=198.51.100.2
e2e_gateway_port=51820
e2e_gateway_tunnel_ip=192.0.2.65
e2e_client_tunnel_address=192.0.2.66/32
e2e_host_ip=203.0.113.80
e2e_host_port=8080
e2e_netns=kvgw
e2e_gateway_if=kvgw

# e2e_prerequisites_missing: like the helper tests' check, plus what the
# gateway, the host and the capture need. Prints why and returns 0 when
# something is missing.
e2e_prerequisites_missing() {
  prerequisites_missing && return 0
  local tool
  for tool in curl tcpdump; do
    if ! command -v "$tool" >/dev/null; then
      echo "needs $tool"
      return 0
    fi
  done
  return 1
}

# e2e_enter SCRIPT ARGS...: runs SCRIPT with bash as process 1 of fresh
# network, mount and PID namespaces (with its own /proc).
e2e_enter() {
  unshare --net --mount --pid --fork --mount-proc /bin/bash "$@"
}

# gw COMMAND...: runs a command in the gateway's network namespace.
gw() {
  ip netns exec "$e2e_netns" "$@"
}

# e2e_setup WORK: builds the whole set-up in the current namespaces.
#
# - The client is this namespace: the helper's stand-ins over /usr/sbin (a
#   recording resolvconf among them, so the helper's DNS step has a target),
#   the fake pkexec (a copy in WORK/bin) first on PATH, and the veth end $e2e_client_veth with
#   $e2e_client_link_ip/24 as its only route: the host behind the gateway is
#   unreachable except through the tunnel.
# - The gateway is the network namespace $e2e_netns: the other veth end with
#   $e2e_gateway_link_ip/24, wireguard-go on $e2e_gateway_if listening on
#   port $e2e_gateway_port with $e2e_gateway_tunnel_ip, and the host
#   $e2e_host_ip (an address of its loopback) answering HTTP on port
#   $e2e_host_port from WORK/www.
# - WORK/gateway/ holds what the service hands out about the gateway (for
#   the fake service): public_key, endpoint ("198.51.100.2:51820") and
#   address (the gateway's tunnel address, also its DNS server).
#
# Peers are added with e2e_gateway_allow.
e2e_setup() {
  work=$1
  ns_setup "$work"
  use_standin resolvconf
  mkdir -p "$work/gateway" "$work/www" "$work/bin"
  install -m 0755 "$e2e_dir/bin/pkexec" "$work/bin/pkexec"
  export PATH="$work/bin:/usr/bin:/bin"
  export KV_E2E_PKEXEC_LOG="$work/pkexec.log"
  : >"$KV_E2E_PKEXEC_LOG"
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

  ip netns add "$e2e_netns"
  ip link add "$e2e_client_veth" type veth peer name "$e2e_gateway_veth" netns "$e2e_netns"
  # No IPv6 on the wire: the capture then holds nothing the test did not send.
  echo 1 >"/proc/sys/net/ipv6/conf/$e2e_client_veth/disable_ipv6"
  gw sh -c "echo 1 >/proc/sys/net/ipv6/conf/$e2e_gateway_veth/disable_ipv6"
  ip address add "$e2e_client_link_ip/24" dev "$e2e_client_veth"
  ip link set "$e2e_client_veth" up
  gw ip link set lo up
  gw ip address add "$e2e_gateway_link_ip/24" dev "$e2e_gateway_veth"
  gw ip link set "$e2e_gateway_veth" up
  gw ip address add "$e2e_host_ip/32" dev lo

  # The gateway's WireGuard device. wireguard-go hands the device to a
  # daemon copy of itself and returns; its output goes to a file so the
  # daemon holds none of our pipes.
  local gateway_private
  gateway_private=$(wg genkey)
  printf '%s\n' "$gateway_private" >"$work/gateway/private_key"
  wg pubkey <"$work/gateway/private_key" >"$work/gateway/public_key"
  printf '%s:%s\n' "$e2e_gateway_link_ip" "$e2e_gateway_port" >"$work/gateway/endpoint"
  printf '%s\n' "$e2e_gateway_tunnel_ip" >"$work/gateway/address"
  gw env -u WG_PROCESS_FOREGROUND -u LOG_LEVEL wireguard-go "$e2e_gateway_if" \
    </dev/null >"$work/gateway/wireguard-go.out" 2>&1 ||
    fail "gateway wireguard-go: $(cat "$work/gateway/wireguard-go.out")"
  gw wg set "$e2e_gateway_if" listen-port "$e2e_gateway_port" private-key "$work/gateway/private_key"
  gw ip address add "$e2e_gateway_tunnel_ip/32" dev "$e2e_gateway_if"
  gw ip link set "$e2e_gateway_if" mtu 1280 up

  # The host: one file whose name and content the test knows.
  e2e_token=kv-e2e-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$e2e_token" >"$work/token"
  printf 'answer %s\n' "$e2e_token" >"$work/www/$e2e_token"
  gw python3 -m http.server "$e2e_host_port" --bind "$e2e_host_ip" --directory "$work/www" \
    </dev/null >"$work/http.log" 2>&1 &
  local _
  for _ in $(seq 100); do
    gw curl -sf --noproxy '*' -o /dev/null "http://$e2e_host_ip:$e2e_host_port/$e2e_token" && return 0
    sleep 0.05
  done
  fail "the host behind the gateway did not start: $(cat "$work/http.log")"
}

# e2e_gateway_allow PUBLIC_KEY ADDRESS: the gateway accepts the peer with
# this key and routes ADDRESS (a /32 of the client's tunnel address) to it,
# as the service's gateway does for a registered device.
e2e_gateway_allow() {
  local address=${2%/*}/32
  gw wg set "$e2e_gateway_if" peer "$1" allowed-ips "$address"
  gw ip route replace "$address" dev "$e2e_gateway_if"
}

# e2e_client_keys: a fresh key pair for the client, as the desktop program
# makes on registration; the gateway is told about its public half.
e2e_client_keys() {
  e2e_client_private=$(wg genkey)
  e2e_client_public=$(printf '%s\n' "$e2e_client_private" | wg pubkey)
  e2e_gateway_allow "$e2e_client_public" "$e2e_client_tunnel_address"
}

# e2e_tunnel_config: the TunnelConfig the desktop program writes for the
# helper's `up`: compact, keys in its order, always with dns.
e2e_tunnel_config() {
  printf '{"private_key":"%s","address":"%s","dns":"%s","mtu":1280,"peer_public_key":"%s","endpoint":"%s","allowed_ips":["0.0.0.0/0","::/0"],"keepalive":25}' \
    "$e2e_client_private" "$e2e_client_tunnel_address" "$(cat "$work/gateway/address")" \
    "$(cat "$work/gateway/public_key")" "$(cat "$work/gateway/endpoint")"
}

# e2e_helper ACTION: runs the helper as the desktop program does, through
# pkexec (the fake on PATH) with its absolute path; for `up` the
# configuration is its standard input, for `down` standard input is empty.
# Leaves the status in $rc and the streams in $work/out and $work/err.
# shellcheck disable=SC2154  # $helper comes from the caller
e2e_helper() {
  set +e
  if [ "$1" = up ]; then
    e2e_tunnel_config | timeout 30 pkexec "$helper" up >"$work/out" 2>"$work/err"
    rc=${PIPESTATUS[1]}
  else
    timeout 30 pkexec "$helper" "$1" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
  fi
  set -e
  [ "$rc" != 124 ] || fail "pkexec $helper $1 did not finish within 30 s"
}

# e2e_request: one HTTP request from the client to the host behind the
# gateway; prints the answer. Fails (status of curl) when it cannot get it.
e2e_request() {
  curl -sS --noproxy '*' --connect-timeout 5 --max-time 10 \
    "http://$e2e_host_ip:$e2e_host_port/$e2e_token"
}

# sysfs_counter NAME: rx_bytes or tx_bytes of the tunnel interface.
sysfs_counter() {
  cat "/sys/class/net/kavelstrom/statistics/$1"
}

# wg_field FIELD: one number of the tunnel's only peer from `wg show`
# (latest-handshakes: the time; transfer-rx / transfer-tx: the bytes).
wg_field() {
  case "$1" in
    latest-handshakes) wg show kavelstrom latest-handshakes | cut -f2 ;;
    transfer-rx) wg show kavelstrom transfer | cut -f2 ;;
    transfer-tx) wg show kavelstrom transfer | cut -f3 ;;
  esac
}

# e2e_expect_tunnel_gone WHAT: no interface, rule, route, DNS record or
# wireguard-go control socket of the tunnel is left; the client's own link
# and the gateway are untouched.
e2e_expect_tunnel_gone() {
  local what=$1
  [ ! -e /sys/class/net/kavelstrom ] || fail "$what: the interface kavelstrom is still there"
  expect_eq "$what: links" "$(ls /sys/class/net | tr '\n' ' ')" "$e2e_client_veth lo "
  expect_eq "$what: IPv4 rules" "$(helper_rules -4)" ""
  expect_eq "$what: IPv6 rules" "$(helper_rules -6)" ""
  expect_eq "$what: IPv4 table 51821" "$(table_routes -4)" ""
  expect_eq "$what: IPv6 table 51821" "$(table_routes -6)" ""
  expect_eq "$what: routes through the tunnel" \
    "$({ ip -4 route show table all; ip -6 route show table all; } | grep -w kavelstrom || true)" ""
  expect_eq "$what: IPv4 main table" "$(ip -4 route show | sed "s/ *$//")" \
    "198.51.100.0/24 dev $e2e_client_veth proto kernel scope link src $e2e_client_link_ip"
  expect_eq "$what: resolvconf records" "$(ls "$ctl/resolvconf")" ""
  [ ! -e /run/wireguard/kavelstrom.sock ] || fail "$what: wireguard-go still serves kavelstrom"
}

# e2e_capture_start / e2e_capture_stop: a packet capture on the client's
# veth end into $work/capture.pcap. The capture's process id is also kept in
# $work/capture.pid, so another shell may stop it.
e2e_capture_start() {
  tcpdump -i "$e2e_client_veth" -n -U --immediate-mode -Z root -w "$work/capture.pcap" \
    </dev/null >/dev/null 2>"$work/tcpdump.err" &
  capture_pid=$!
  echo "$capture_pid" >"$work/capture.pid"
  local _
  for _ in $(seq 100); do
    grep -q 'listening on' "$work/tcpdump.err" && return 0
    sleep 0.05
  done
  fail "tcpdump did not start: $(cat "$work/tcpdump.err")"
}

e2e_capture_stop() {
  local pid=${capture_pid:-$(cat "$work/capture.pid")}
  # Let the last answers arrive before the capture ends.
  sleep 0.3
  kill -INT "$pid"
  # From another shell than the one that started it, it cannot be waited for.
  wait "$pid" 2>/dev/null || while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  rm -f "$work/capture.pid"
}

# e2e_expect_only_wireguard: what the capture saw on the wire is WireGuard's
# UDP between the two link addresses and ARP, nothing else, with at least
# three packets to the gateway; and the request's own bytes never appear in
# the clear.
e2e_expect_only_wireguard() {
  local packets out_udp=0 line
  packets=$(tcpdump -r "$work/capture.pcap" -nn -q 2>"$work/tcpdump-read.err" | cut -d' ' -f2-)
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    case "$line" in
      "IP $e2e_client_link_ip."*" > $e2e_gateway_link_ip.$e2e_gateway_port: UDP, "*) out_udp=$((out_udp + 1)) ;;
      "IP $e2e_gateway_link_ip.$e2e_gateway_port > $e2e_client_link_ip."*": UDP, "*) ;;
      "ARP, "*) ;;
      *) fail "a packet on the veth that is not WireGuard: $line" ;;
    esac
  done <<<"$packets"
  [ "$out_udp" -ge 3 ] || fail "the capture saw only $out_udp UDP packets to the gateway: $packets $(cat "$work/tcpdump.err" "$work/tcpdump-read.err")"
  if grep -aq "$e2e_token" "$work/capture.pcap"; then
    fail "the request crossed the veth in the clear"
  fi
}
