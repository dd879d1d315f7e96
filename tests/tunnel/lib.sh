# Namespace set-up, stand-ins and assertions shared by the helper's system
# tests (run_case.sh) and the bring-up benchmark (bench/helper_cycle).
# Everything here runs as process 1 of private network, mount and PID
# namespaces, so the host's links, routes, rules and DNS are never touched
# and every process a case starts (wireguard-go included) dies with it.

tunnel_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ctl=/usr/sbin/.kv

# The test's own commands use the real tools; only the helper, whose search
# path starts with /usr/sbin, meets the stand-ins.
export PATH=/usr/bin:/bin

# Checks what the namespaces and wireguard-go need; prints why and returns 1
# when something is missing.
prerequisites_missing() {
  if [ "$(id -u)" != 0 ]; then
    echo "needs root for namespaces"
    return 0
  fi
  local tool
  for tool in unshare setpriv timeout mount wireguard-go wg ip python3; do
    if ! command -v "$tool" >/dev/null; then
      echo "needs $tool"
      return 0
    fi
  done
  if [ ! -c /dev/net/tun ]; then
    echo "needs /dev/net/tun for wireguard-go"
    return 0
  fi
  return 1
}

# ns_setup WORK: prepares the namespaces this shell was started in.
#
# The helper's search path is "/usr/sbin:/usr/bin:/sbin:/bin". The stand-in
# directory WORK/sbin is bind-mounted over /usr/sbin, so the helper finds the
# stand-ins first; everything else it could want falls through to /usr/bin.
# On Debian 12 (merged /usr) /usr/sbin/ip is only a symlink to /bin/ip, that
# is /usr/bin/ip, so the real ip and the real wg (/usr/bin/wg) stay reachable
# at their own paths and nothing of /usr/sbin needs to be copied in.
ns_setup() {
  work=$1
  # Mounts made here must not propagate back to the host.
  mount --make-rprivate /
  # A fresh sysfs shows this namespace's links under /sys/class/net (the
  # helper's link probe), not the host's.
  mount -t sysfs sysfs /sys
  # wireguard-go keeps its control socket under /run/wireguard; a private
  # /run keeps even that directory off the host.
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/wireguard
  ip link set lo up

  mkdir -p "$work/sbin/.kv/stdin" "$work/sbin/.kv/resolvconf"
  : >"$work/sbin/.kv/log"
  cp "$tunnel_dir/standins/common.sh" "$work/sbin/.kv/"
  cp "$tunnel_dir/standins/ip" "$tunnel_dir/standins/wg" "$work/sbin/"
  mount --bind "$work/sbin" /usr/sbin
}

# use_standin NAME...: puts further stand-ins (resolvectl, resolvconf) on the
# helper's path; without them the helper finds no such program.
use_standin() {
  local name
  for name in "$@"; do
    install -m 0755 "$tunnel_dir/standins/$name" "/usr/sbin/$name"
  done
}

drop_standin() {
  rm -f "/usr/sbin/$1"
}

# fail_call PATTERN TEXT: the first stand-in call matching the glob PATTERN
# writes TEXT (printf %b) to standard error and exits with 1.
fail_call() {
  printf '%s\t%s\n' "$1" "$2" >>"$ctl/fail"
}

# signal_call PATTERN SIGNAL: every stand-in call matching the glob PATTERN
# sends SIGNAL (a name such as TERM) to the helper, then goes on as usual.
signal_call() {
  printf '%s\t%s\n' "$1" "$2" >>"$ctl/signal"
}

# Drops the injected failures and signals.
clear_failures() {
  rm -f "$ctl/fail" "$ctl/signal"
}

clear_log() {
  : >"$ctl/log"
  rm -f "$ctl/stdin/"*
}

# stdin_file_of CALL: the file holding what the stand-in read on standard
# input for the last call recorded exactly as CALL.
stdin_file_of() {
  local n
  n=$(grep -nxF -- "$1" "$ctl/log" | tail -n 1 | cut -d: -f1 || true)
  [ -n "$n" ] || fail "no call '$1' in the log"
  echo "$ctl/stdin/$n"
}

# Makes /proc/net/if_inet6 unreachable for everything in this mount
# namespace: /proc/net is a symlink ("self/net"), and mount(2) would follow
# it into one process's directory, so an empty file is mounted over the
# symlink itself with open_tree/move_mount, which do not follow it.
hide_proc_net() {
  : >"$work/empty"
  python3 - "$work/empty" /proc/net <<'PY'
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
SYS_open_tree, SYS_move_mount = 428, 429
AT_FDCWD, OPEN_TREE_CLONE, OPEN_TREE_CLOEXEC = -100, 1, 0o2000000
MOVE_MOUNT_F_EMPTY_PATH = 4
fd = libc.syscall(SYS_open_tree, AT_FDCWD, sys.argv[1].encode(),
                  OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC)
if fd < 0:
    sys.exit("open_tree: " + os.strerror(ctypes.get_errno()))
if libc.syscall(SYS_move_mount, fd, b"", AT_FDCWD, sys.argv[2].encode(),
                MOVE_MOUNT_F_EMPTY_PATH) < 0:
    sys.exit("move_mount: " + os.strerror(ctypes.get_errno()))
PY
  [ ! -e /proc/net/if_inet6 ] || fail "/proc/net/if_inet6 is still visible"
}

# A link out of the namespace, as a real machine has: the veth kvout, whose
# other end sits in the namespace kvgw, with an IPv6 address and the IPv6
# default route through that end. From here on expect_clean expects it.
outside_link() {
  ip netns add kvgw
  ip link add kvout type veth peer name kvpeer netns kvgw
  ip -n kvgw link set kvpeer up
  ip -n kvgw address add 2001:db8:ffff::2/64 dev kvpeer nodad
  ip link set kvout up
  ip address add 2001:db8:ffff::1/64 dev kvout nodad
  ip -6 route add default via 2001:db8:ffff::2 dev kvout
  clean_links=$'kvout\nlo'
}

# --- configuration -------------------------------------------------------

# Fresh keys for each case; the peer needs only its public half.
new_keys() {
  cfg_private=$(wg genkey)
  cfg_peer=$(wg genkey | wg pubkey)
}

# The defaults are the desktop program's road; a case changes any cfg_*
# variable (as a local) before it calls config_json.
cfg_address=10.66.0.2/16
cfg_dns='"10.66.0.1"'
cfg_mtu=1280
cfg_endpoint=192.0.2.7:51820
cfg_allowed='["0.0.0.0/0","::/0"]'
cfg_keepalive=25

config_json() {
  printf '{"private_key":"%s","address":"%s","dns":%s,"mtu":%s,"peer_public_key":"%s","endpoint":"%s","allowed_ips":%s,"keepalive":%s}\n' \
    "${cfg_private_json:-$cfg_private}" "$cfg_address" "$cfg_dns" "$cfg_mtu" "$cfg_peer" \
    "$cfg_endpoint" "$cfg_allowed" "$cfg_keepalive"
}

# --- running the helper --------------------------------------------------

# run_helper ARGS...: runs the helper with standard input from the caller;
# leaves the exit status in $rc and the two streams in $work/out and
# $work/err. The time-out turns a stall into a failure instead of a hang.
# shellcheck disable=SC2154  # $helper comes from the caller
run_helper() {
  set +e
  timeout 30 "$helper" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  [ "$rc" != 124 ] || fail "helper $* did not finish within 30 s"
}

helper_up() {
  config_json >"$work/config.json"
  run_helper up <"$work/config.json"
}

# --- assertions ------------------------------------------------------------

fail() {
  {
    printf 'FAIL: %s\n' "$*"
    if [ -n "${work:-}" ] && [ -f "$work/err" ]; then
      printf -- '--- helper stderr (last 20 lines):\n'
      tail -n 20 "$work/err" | cut -c 1-300
    fi
    if [ -f "$ctl/log" ]; then
      printf -- '--- calls the helper made:\n'
      cut -c 1-300 "$ctl/log"
    fi
  } >&2
  exit 1
}

# expect_eq WHAT ACTUAL EXPECTED
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: expected [${3:0:2000}], got [${2:0:2000}]"
}

# expect_contains WHAT TEXT NEEDLE
expect_contains() {
  [[ "$2" == *"$3"* ]] || fail "$1: [$3] not found in [$2]"
}

expect_lacks() {
  [[ "$2" != *"$3"* ]] || fail "$1: [$3] unexpectedly found in [$2]"
}

expect_status() {
  expect_eq "exit status" "$rc" "$1"
}

# expect_file_bytes FILE EXPECTED: the file holds exactly EXPECTED, trailing
# line feeds included.
expect_file_bytes() {
  if ! cmp -s "$1" <(printf '%s' "$2"); then
    fail "$1: expected $(printf '%q' "$2" | cut -c 1-2000), got $(printf '%q' "$(cat "$1")" | cut -c 1-2000)"
  fi
}

expect_stderr() {
  expect_file_bytes "$work/err" "$1"
}

# The last line of the helper's standard error.
last_err_line() {
  tail -n 1 "$work/err"
}

# expect_log CALL...: the helper made exactly these calls, in this order.
expect_log() {
  if [ $# -eq 0 ]; then
    expect_file_bytes "$ctl/log" ""
  else
    expect_file_bytes "$ctl/log" "$(printf '%s\n' "$@")"$'\n'
  fi
}

# Rules at the helper's two preferences in one family, one per line.
helper_rules() {
  ip "$1" rule show | grep -E '^3274[01]:' || true
}

# The routes of table 51821 in one family; a table that was never made
# counts as empty.
table_routes() {
  local out
  if ! out=$(ip "$1" route show table 51821 2>&1); then
    [[ "$out" == *"FIB table does not exist"* ]] || fail "ip $1 route show table 51821: $out"
    out=
  fi
  printf '%s' "$out"
}

# Nothing of the tunnel is left: no link, no rule at 32740 or 32741 in either
# family, no route in table 51821, no resolvconf record.
expect_clean() {
  local what=${1:-state}
  expect_eq "$what: links" "$(ls /sys/class/net)" "${clean_links:-lo}"
  expect_eq "$what: IPv4 rules" "$(helper_rules -4)" ""
  expect_eq "$what: IPv6 rules" "$(helper_rules -6)" ""
  expect_eq "$what: IPv4 table 51821" "$(table_routes -4)" ""
  expect_eq "$what: IPv6 table 51821" "$(table_routes -6)" ""
  expect_eq "$what: resolvconf records" "$(ls "$ctl/resolvconf")" ""
}
