#!/usr/bin/env bash
# Runs one command inside throw-away network and mount namespaces in which the
# service's host names resolve to loopback and are answered over real TLS by
# the fake service (tests/fake_service), signed by a test CA that is appended
# to the system CA bundle seen inside the namespace only.
#
#   run-in-netns.sh [--host NAME]... [--bare-host NAME]... [--no-blackhole] [--skip-env] -- COMMAND [ARG]...
#
#   --host NAME       resolves to 127.0.0.1 and is named in the fake's certificate
#   --bare-host NAME  resolves to 127.0.0.1 but is not in the certificate
#   --no-blackhole    makes no KV_BLACKHOLE link (its 192.0.2.0/24 route stays out
#                     of the way of a set-up that uses that range itself)
#   --skip-env        when the namespaces cannot be made, run COMMAND outside
#                     with KV_NETNS_SKIP set to the reason instead of exiting 77
#
# Inside, the command finds:
#   KV_NETNS=1, KV_FAKE_CONTROL (base URL of the fake's control API),
#   KV_TEST_CA (the test CA), KV_NETNS_TMP (a scratch directory),
#   KV_FAKE_PROXY (a forward proxy that tunnels CONNECT to the fake),
#   the fake on ports 443 (trusted certificate) and 8443 (a self-signed
#   certificate for the same names, not trusted), and KV_BLACKHOLE, an
#   address (192.0.2.2) to which a connect never completes; KV_BLACKHOLE is
#   empty when the kernel offers neither a tun nor a dummy link.
#
# Exit status: the command's; 77 (without --skip-env) when the namespaces cannot be made (not root,
# no unshare, or the kernel refuses) or a needed tool is missing.
set -e -o pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fake="$here/../fake_service/server.js"

hosts=()
bare=()
skip_env=
make_blackhole=1
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --host) hosts+=("$2"); shift 2 ;;
    --bare-host) bare+=("$2"); shift 2 ;;
    --no-blackhole) make_blackhole=; shift ;;
    --skip-env) skip_env=1; shift ;;
    --) shift; break ;;
    *) echo "run-in-netns: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: run-in-netns.sh [--host NAME]... [--skip-env] -- COMMAND [ARG]..." >&2; exit 2; }
[ ${#hosts[@]} -gt 0 ] || hosts=(localhost)
cmd=("$@")

skip() {
  echo "run-in-netns: skipped: $*" >&2
  if [ -n "$skip_env" ]; then KV_NETNS_SKIP="$*" exec "${cmd[@]}"; fi
  exit 77
}

if [ -z "${KV_NETNS_INNER:-}" ]; then
  [ "$(id -u)" = 0 ] || skip "needs root"
  for tool in unshare ip mount openssl node; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
  done
  unshare --net --mount true 2>/dev/null || skip "unshare --net --mount is refused here"
  KV_NETNS_INNER=1 exec unshare --net --mount --propagation private "$0" "${args[@]}"
fi
unset KV_NETNS_INNER

tmp="$(mktemp -d /tmp/kv-netns.XXXXXX)"
fake_pid=
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

ip link set lo up
# A link without a far end: what is sent to 192.0.2.2 is dropped silently.
blackhole=
if [ -n "$make_blackhole" ] && { ip tuntap add dev kvhole mode tun 2>/dev/null || ip link add kvhole type dummy 2>/dev/null; }; then
  ip addr add 192.0.2.1/24 dev kvhole
  ip link set kvhole up
  blackhole=192.0.2.2
fi

# The test CA and the fake's certificates.
san=""
for h in "${hosts[@]}"; do san+="${san:+,}DNS:$h"; done
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$tmp/ca.key" -out "$tmp/ca.crt" -days 2 \
  -subj "/CN=kavelstrom test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new "${ec[@]}" -keyout "$tmp/server.key" -out "$tmp/server.csr" -subj "/CN=${hosts[0]}" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$tmp/server.ext"
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.crt" -CAkey "$tmp/ca.key" -CAcreateserial \
  -days 2 -extfile "$tmp/server.ext" -out "$tmp/server.crt" 2>/dev/null
openssl req -x509 "${ec[@]}" -keyout "$tmp/untrusted.key" -out "$tmp/untrusted.crt" -days 2 \
  -subj "/CN=${hosts[0]}" -addext "subjectAltName=$san" 2>/dev/null

# Name resolution and the trust store, seen only inside this mount namespace.
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost"
  echo "127.0.0.1 ${hosts[*]} ${bare[*]}"
} >"$tmp/hosts"
chmod 0644 "$tmp/hosts"
mount --bind "$tmp/hosts" /etc/hosts
bundle=/etc/ssl/certs/ca-certificates.crt
{ cat "$bundle" 2>/dev/null || true; cat "$tmp/ca.crt"; } >"$tmp/bundle.crt"
chmod 0644 "$tmp/bundle.crt"
mkdir -p "$(dirname "$bundle")"
[ -e "$bundle" ] || : >"$bundle"
mount --bind "$tmp/bundle.crt" "$bundle"

# The fake: its first line on standard output says it listens; its standard
# input is a pipe from here, so it ends when this script does, however it ends.
coproc FAKE { exec node "$fake" --port 443 --control-port 8081 \
  --cert "$tmp/server.crt" --key "$tmp/server.key" \
  --untrusted-port 8443 --untrusted-cert "$tmp/untrusted.crt" --untrusted-key "$tmp/untrusted.key" \
  --proxy-port 8082; }
fake_pid=$FAKE_PID
fake_out=${FAKE[0]}
fake_in=${FAKE[1]}
ready=
read -r -t 20 ready <&"$fake_out" || true
[ "$ready" = ready ] || { echo "run-in-netns: the fake service did not start" >&2; exit 1; }

unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export KV_NETNS=1 KV_BLACKHOLE="$blackhole" KV_FAKE_CONTROL=http://127.0.0.1:8081 KV_FAKE_PROXY=http://127.0.0.1:8082 KV_TEST_CA="$tmp/ca.crt" KV_NETNS_TMP="$tmp"
set +e
"${cmd[@]}" {fake_out}<&- {fake_in}>&-
rc=$?
set -e
exit "$rc"
