# The helper's system tests. Each case_* function runs as process 1 of its
# own namespaces (run_case.sh), after ns_setup, with $helper set.
# A case sets cfg_* as locals that config_json (lib.sh) reads, and uses the
# globals of lib.sh and run_case.sh.
# shellcheck disable=SC2034,SC2154

# The calls of the clean-up with which every up starts, and of a down, on a
# system where nothing of the tunnel exists: each rule deletion fails at once.
clean_teardown_calls=(
  "ip -4 rule del pref 32741 not fwmark 51821 table 51821"
  "ip -4 rule del pref 32740 table main suppress_prefixlength 0"
  "ip -6 rule del pref 32741 not fwmark 51821 table 51821"
  "ip -6 rule del pref 32740 table main suppress_prefixlength 0"
)

wg_set_call() { # wg_set_call [fwmark] ENDPOINT KEEPALIVE ALLOWED
  local mark=()
  if [ "$1" = fwmark ]; then
    mark=(fwmark 51821)
    shift
  fi
  echo "wg set kavelstrom private-key /dev/stdin ${mark[*]}${mark:+ }peer $cfg_peer endpoint $1 persistent-keepalive $2 allowed-ips $3"
}

device_line() { # device_line N: line N of wg's dump (1: the interface, 2: the peer)
  wg show kavelstrom dump | sed -n "$1p"
}

src_valid_mark() {
  cat /proc/sys/net/ipv4/conf/all/src_valid_mark
}

# The desktop program's road: both families through table 51821, DNS through
# resolvconf; then down takes all of it away again.
case_up_then_down() {
  new_keys
  use_standin resolvconf
  # Blanks and a line break around the key are trimmed before wg sees it.
  local cfg_private_json="  $cfg_private\\n"

  run_helper status </dev/null
  expect_status 0
  expect_file_bytes "$work/out" $'down\n'
  expect_eq "src_valid_mark before up" "$(src_valid_mark)" 0

  helper_up
  expect_status 0
  expect_stderr ""
  expect_log "${clean_teardown_calls[@]}" \
    "resolvconf -d tun.kavelstrom -f" \
    "ip link add kavelstrom type wireguard" \
    "$(wg_set_call fwmark 192.0.2.7:51820 25 0.0.0.0/0,::/0)" \
    "ip -4 address add 10.66.0.2/16 dev kavelstrom" \
    "ip link set dev kavelstrom mtu 1280 up" \
    "ip -4 route add 0.0.0.0/0 dev kavelstrom table 51821" \
    "ip -4 rule add not fwmark 51821 table 51821 pref 32741" \
    "ip -4 rule add table main suppress_prefixlength 0 pref 32740" \
    "ip -6 route add ::/0 dev kavelstrom table 51821" \
    "ip -6 rule add not fwmark 51821 table 51821 pref 32741" \
    "ip -6 rule add table main suppress_prefixlength 0 pref 32740" \
    "resolvconf -a tun.kavelstrom -m 0 -x"
  expect_file_bytes "$(stdin_file_of "$(wg_set_call fwmark 192.0.2.7:51820 25 0.0.0.0/0,::/0)")" \
    "$cfg_private"$'\n'
  expect_file_bytes "$(stdin_file_of "resolvconf -a tun.kavelstrom -m 0 -x")" "nameserver 10.66.0.1"$'\n'

  # What the kernel and the WireGuard device now hold.
  expect_eq "private key and fwmark" "$(device_line 1 | cut -f 1,4)" "$cfg_private	0xca6d"
  expect_eq "peer, endpoint, allowed, keepalive" "$(device_line 2 | cut -f 1,3,4,8)" \
    "$cfg_peer	192.0.2.7:51820	0.0.0.0/0,::/0	25"
  expect_eq "peer count" "$(wg show kavelstrom peers | wc -l)" 1
  local link
  link=$(ip -o link show dev kavelstrom)
  expect_contains "link" "$link" " mtu 1280 "
  [[ "$link" =~ \<([A-Z_]+,)*UP[,\>] ]] || fail "link is not up: $link"
  expect_eq "address" "$(ip -4 -o address show dev kavelstrom | awk '{print $4}')" "10.66.0.2/16"
  expect_eq "IPv4 table 51821" "$(table_routes -4)" "default dev kavelstrom scope link "
  expect_contains "IPv6 table 51821" "$(table_routes -6)" "default dev kavelstrom "
  local rules=$'32740:\tfrom all lookup main suppress_prefixlength 0\n32741:\tnot from all fwmark 0xca6d lookup 51821'
  expect_eq "IPv4 rules" "$(helper_rules -4)" "$rules"
  expect_eq "IPv6 rules" "$(helper_rules -6)" "$rules"
  expect_eq "src_valid_mark after up" "$(src_valid_mark)" 1
  expect_eq "resolvconf records" "$(ls "$ctl/resolvconf")" "tun.kavelstrom"

  run_helper status </dev/null
  expect_file_bytes "$work/out" $'up\n'

  clear_log
  run_helper down </dev/null
  expect_status 0
  expect_stderr ""
  expect_clean "after down"
  # One successful deletion of each rule, then the failing one that ends it.
  local d4m="ip -4 rule del pref 32741 not fwmark 51821 table 51821"
  local d4t="ip -4 rule del pref 32740 table main suppress_prefixlength 0"
  local d6m="ip -6 rule del pref 32741 not fwmark 51821 table 51821"
  local d6t="ip -6 rule del pref 32740 table main suppress_prefixlength 0"
  expect_log "$d4m" "$d4m" "$d4t" "$d4t" "$d6m" "$d6m" "$d6t" "$d6t" \
    "ip link del dev kavelstrom" "resolvconf -d tun.kavelstrom -f"
  # down never resets it.
  expect_eq "src_valid_mark after down" "$(src_valid_mark)" 1

  run_helper status </dev/null
  expect_file_bytes "$work/out" $'down\n'
}

# Prefixes of non-zero length go into the main table and need no mark; the
# input's values are clamped and written back in canonical form.
case_up_without_default_prefix() {
  new_keys
  local cfg_address=198.51.100.2 cfg_dns=null cfg_mtu=9000 cfg_keepalive=65535
  local cfg_endpoint="[2001:db8::7]:51820"
  local cfg_allowed='["203.0.113.9/24","2001:db8:5::1/48"]'
  helper_up
  expect_status 0
  expect_stderr ""
  local wg_call
  wg_call=$(wg_set_call "[2001:db8::7]:51820" 600 203.0.113.0/24,2001:db8:5::/48)
  expect_log "${clean_teardown_calls[@]}" \
    "ip link add kavelstrom type wireguard" \
    "$wg_call" \
    "ip -4 address add 198.51.100.2/32 dev kavelstrom" \
    "ip link set dev kavelstrom mtu 1420 up" \
    "ip -4 route add 203.0.113.0/24 dev kavelstrom" \
    "ip -6 route add 2001:db8:5::/48 dev kavelstrom"

  expect_eq "fwmark" "$(device_line 1 | cut -f 4)" "off"
  expect_eq "peer, endpoint, allowed, keepalive" "$(device_line 2 | cut -f 1,3,4,8)" \
    "$cfg_peer	[2001:db8::7]:51820	203.0.113.0/24,2001:db8:5::/48	600"
  expect_contains "link" "$(ip -o link show dev kavelstrom)" " mtu 1420 "
  expect_eq "address" "$(ip -4 -o address show dev kavelstrom | awk '{print $4}')" "198.51.100.2/32"
  expect_contains "IPv4 routes" "$(ip -4 route show dev kavelstrom)" "203.0.113.0/24 scope link"
  expect_contains "IPv6 routes" "$(ip -6 route show dev kavelstrom)" "2001:db8:5::/48 metric 1024"
  expect_eq "IPv4 rules" "$(helper_rules -4)" ""
  expect_eq "IPv6 rules" "$(helper_rules -6)" ""
  expect_eq "IPv4 table 51821" "$(table_routes -4)" ""
  expect_eq "IPv6 table 51821" "$(table_routes -6)" ""
  expect_eq "src_valid_mark" "$(src_valid_mark)" 0

  # An endpoint with a scope id keeps it in the text wg gets; the next up
  # replaces the running tunnel.
  clear_log
  local cfg_endpoint="[fe80::1%1]:51820" cfg_mtu=576 cfg_keepalive=0
  helper_up
  expect_status 0
  expect_stderr ""
  expect_eq "wg call" "$(grep '^wg ' "$ctl/log")" \
    "$(wg_set_call "[fe80::1%1]:51820" 0 203.0.113.0/24,2001:db8:5::/48)"
  expect_contains "mtu call" "$(cat "$ctl/log")" "ip link set dev kavelstrom mtu 1280 up"
  expect_contains "link" "$(ip -o link show dev kavelstrom)" " mtu 1280 "
  expect_eq "peer count" "$(wg show kavelstrom peers | wc -l)" 1
}

# What an earlier run left (a link, rules, the resolvconf record) is removed
# before the new tunnel is made, whoever left it.
case_up_clears_leftovers() {
  new_keys
  use_standin resolvconf
  env -u WG_PROCESS_FOREGROUND wireguard-go kavelstrom >/dev/null 2>&1
  local stale_key
  stale_key=$(wg genkey)
  wg set kavelstrom private-key <(echo "$stale_key") fwmark 51821
  ip -4 rule add not fwmark 51821 table 51821 pref 32741
  ip -6 rule add table main suppress_prefixlength 0 pref 32740
  echo "nameserver 192.0.2.53" >"$ctl/resolvconf/tun.kavelstrom"

  local cfg_allowed='["203.0.113.0/24"]' cfg_dns=null
  helper_up
  expect_status 0
  expect_stderr ""
  local d4m="ip -4 rule del pref 32741 not fwmark 51821 table 51821"
  local d6t="ip -6 rule del pref 32740 table main suppress_prefixlength 0"
  expect_eq "clean-up calls" "$(head -n 9 "$ctl/log")" "$(printf '%s\n' \
    "$d4m" "$d4m" \
    "ip -4 rule del pref 32740 table main suppress_prefixlength 0" \
    "ip -6 rule del pref 32741 not fwmark 51821 table 51821" \
    "$d6t" "$d6t" \
    "ip link del dev kavelstrom" \
    "resolvconf -d tun.kavelstrom -f" \
    "ip link add kavelstrom type wireguard")"
  expect_eq "IPv4 rules" "$(helper_rules -4)" ""
  expect_eq "IPv6 rules" "$(helper_rules -6)" ""
  expect_eq "resolvconf records" "$(ls "$ctl/resolvconf")" ""
  expect_eq "private key and fwmark" "$(device_line 1 | cut -f 1,4)" "$cfg_private	off"
}

# Every up in the tables below uses this configuration, which takes every
# kind of step: both default routes with their rules, a route per family,
# DNS.
failure_config() {
  cfg_allowed='["0.0.0.0/0","::/0","203.0.113.0/24","2001:db8:5::/48"]'
  wg_call=$(wg_set_call fwmark 192.0.2.7:51820 25 0.0.0.0/0,::/0,203.0.113.0/24,2001:db8:5::/48)
}

dns_neither="dns: neither systemd-resolved nor resolvconf is available"

# expect_failed_steps ROW...: each row is "DNS stand-ins|call that fails|
# message after 'error: '" ("-": the call, ": " and the injected text
# trimmed; %s: the trimmed injected text). Each up must fail with status 1
# and that message as the last line of standard error, run nothing after the
# failing call but the roll-back, and leave nothing behind.
expect_failed_steps() {
  local step standins call message n=0
  for step in "$@"; do
    IFS='|' read -r standins call message <<<"$step"
    n=$((n + 1))
    drop_standin resolvectl
    drop_standin resolvconf
    # shellcheck disable=SC2086  # a list of names
    [ -z "$standins" ] || use_standin $standins
    clear_log
    clear_failures
    # Blanks around the text show that the message holds it trimmed.
    fail_call "$call" "  failure $n of the test  \n"
    if [ "$message" = "-" ]; then
      message="$call: %s"
    fi
    # shellcheck disable=SC2059  # the row holds the format
    message=$(printf "$message" "failure $n of the test")

    helper_up
    expect_status 1
    expect_eq "step $n ($call): last line" "$(last_err_line)" "error: $message"
    expect_clean "step $n ($call)"
    [ "$call" = "-none-" ] || expect_only_rollback_after "$call" "step $n"
  done
}

# expect_only_rollback_after CALL WHAT: CALL was made, and after its first
# occurrence the helper made only the calls of its tear-down.
expect_only_rollback_after() {
  local after extra
  after=$(grep -nxF -- "$1" "$ctl/log" | head -n 1 | cut -d: -f1 || true)
  [ -n "$after" ] || fail "$2: $1 was never made"
  extra=$(tail -n +"$((after + 1))" "$ctl/log" |
    grep -vE '^(ip -[46] rule del |ip link del dev kavelstrom$|resolvconf -d tun.kavelstrom -f$)' || true)
  expect_eq "$2 ($1): calls after it" "$extra" ""
}

# The interface, its key and peer, address, MTU: a failure of any of them,
# from the creation on, rolls everything back.
case_failed_up_interface() {
  new_keys
  local cfg_allowed wg_call
  failure_config
  expect_failed_steps \
    "resolvconf|ip link add kavelstrom type wireguard|wireguard_module: ip link add kavelstrom type wireguard: %s" \
    "resolvconf|$wg_call|wg set: %s" \
    "resolvconf|ip -4 address add 10.66.0.2/16 dev kavelstrom|-" \
    "resolvconf|ip link set dev kavelstrom mtu 1280 up|-"

  # A wg that is found but cannot be started (the only one on the path has
  # no execute permission): the start failure's own text, and the interface
  # made just before is rolled back.
  clear_failures
  clear_log
  chmod 0644 /usr/sbin/wg
  mount --bind /dev/null /usr/bin/wg
  helper_up
  expect_status 1
  expect_eq "wg not executable" "$(last_err_line)" "error: Permission denied (os error 13)"
  expect_clean "wg not executable"
  expect_contains "wg not executable: calls" "$(cat "$ctl/log")" "ip link del dev kavelstrom"
}

# Each IPv4 route and rule in turn.
case_failed_up_ipv4_routes() {
  new_keys
  local cfg_allowed wg_call
  failure_config
  expect_failed_steps \
    "resolvconf|ip -4 route add 0.0.0.0/0 dev kavelstrom table 51821|-" \
    "resolvconf|ip -4 rule add not fwmark 51821 table 51821 pref 32741|-" \
    "resolvconf|ip -4 rule add table main suppress_prefixlength 0 pref 32740|-" \
    "resolvconf|ip -4 route add 203.0.113.0/24 dev kavelstrom|-"
}

# Each IPv6 route and rule in turn: with /proc/net/if_inet6 present and IPv6
# on for new links an IPv6 failure is as fatal as an IPv4 one.
case_failed_up_ipv6_routes() {
  new_keys
  local cfg_allowed wg_call
  failure_config
  [ -e /proc/net/if_inet6 ] || fail "this namespace should have IPv6"
  expect_failed_steps \
    "resolvconf|ip -6 route add ::/0 dev kavelstrom table 51821|-" \
    "resolvconf|ip -6 rule add not fwmark 51821 table 51821 pref 32741|-" \
    "resolvconf|ip -6 rule add table main suppress_prefixlength 0 pref 32740|-" \
    "resolvconf|ip -6 route add 2001:db8:5::/48 dev kavelstrom|-"
}

# The DNS steps, the last of the bring-up: a failing resolvectl command does
# not fall back to resolvconf, and without a working method up fails.
case_failed_up_dns() {
  new_keys
  local cfg_allowed wg_call
  failure_config
  expect_failed_steps \
    "resolvectl resolvconf|resolvectl dns kavelstrom 10.66.0.1|-" \
    "resolvectl resolvconf|resolvectl domain kavelstrom ~.|-" \
    "resolvconf|resolvconf -a tun.kavelstrom -m 0 -x|$dns_neither" \
    "|-none-|$dns_neither"
  expect_lacks "calls" "$(cat "$ctl/log")" "resolvconf -a"
}

# A stop signal in the middle of up (the user's session ending during a
# connect) must not leave half a tunnel that looks like a working one: the
# step it came in is finished (one command, or a default route with its two
# rules), then up fails through the roll-back. Each row is "signal|the last
# call of the step during which it arrives".
case_stop_signal_during_up_rolls_back() {
  new_keys
  local cfg_allowed wg_call
  failure_config
  use_standin resolvconf
  local row signal call
  for row in \
    "TERM|ip -4 rule del pref 32741 not fwmark 51821 table 51821" \
    "HUP|ip link add kavelstrom type wireguard" \
    "INT|$wg_call" \
    "QUIT|ip -4 address add 10.66.0.2/16 dev kavelstrom" \
    "TERM|ip link set dev kavelstrom mtu 1280 up" \
    "QUIT|ip -4 rule add table main suppress_prefixlength 0 pref 32740" \
    "HUP|ip -6 rule add table main suppress_prefixlength 0 pref 32740" \
    "INT|resolvconf -a tun.kavelstrom -m 0 -x"; do
    IFS='|' read -r signal call <<<"$row"
    clear_log
    clear_failures
    signal_call "$call" "$signal"
    helper_up
    expect_status 1
    expect_eq "SIG$signal during $call: last line" "$(last_err_line)" "error: interrupted by SIG$signal"
    expect_clean "SIG$signal during $call"
    expect_only_rollback_after "$call" "SIG$signal"
  done
}

# down is what removes a tunnel: a stop signal in its middle must not leave
# the rest of it in place, so down runs to its end and reports as usual.
case_stop_signal_during_down_is_held() {
  new_keys
  use_standin resolvconf
  local row signal call
  for row in \
    "TERM|ip -4 rule del pref 32741 not fwmark 51821 table 51821" \
    "QUIT|ip -6 rule del pref 32741 not fwmark 51821 table 51821" \
    "HUP|ip -6 rule del pref 32740 table main suppress_prefixlength 0" \
    "INT|ip link del dev kavelstrom"; do
    IFS='|' read -r signal call <<<"$row"
    clear_failures
    helper_up
    expect_status 0
    signal_call "$call" "$signal"
    run_helper down </dev/null
    expect_status 0
    expect_stderr ""
    expect_clean "SIG$signal during $call"
  done
}

# When the roll-back fails too, its failure is not what the helper reports;
# a down whose link deletion fails keeps the resolvconf record.
case_failed_link_deletion() {
  new_keys
  use_standin resolvconf
  fail_call "ip -4 address add 10.66.0.2/16 dev kavelstrom" "address refused\n"
  fail_call "ip link del dev kavelstrom" "link deletion refused\n"
  helper_up
  expect_status 1
  expect_eq "last line" "$(last_err_line)" "error: ip -4 address add 10.66.0.2/16 dev kavelstrom: address refused"
  expect_lacks "stderr" "$(cat "$work/err")" "link deletion refused"
  [ -e /sys/class/net/kavelstrom ] || fail "the link should still exist"

  clear_failures
  helper_up
  expect_status 0
  fail_call "ip link del dev kavelstrom" "link deletion refused\n"
  clear_log
  run_helper down </dev/null
  expect_status 1
  expect_stderr "error: ip link del dev kavelstrom: link deletion refused"$'\n'
  expect_lacks "calls" "$(cat "$ctl/log")" "resolvconf -d"
  expect_eq "resolvconf records" "$(ls "$ctl/resolvconf")" "tun.kavelstrom"
  expect_eq "IPv4 rules" "$(helper_rules -4)" ""
  expect_eq "IPv6 rules" "$(helper_rules -6)" ""
}

# Without /proc/net/if_inet6 an IPv6 failure only warns: what succeeded
# before it stays, nothing after it for that prefix runs, the next prefix and
# the rest of the bring-up go on.
case_ipv6_missing_only_warns() {
  new_keys
  hide_proc_net
  local cfg_dns=null cfg_allowed='["::/0","0.0.0.0/0","2001:db8:5::/48"]'
  local route6="ip -6 route add ::/0 dev kavelstrom table 51821"
  local mark6="ip -6 rule add not fwmark 51821 table 51821 pref 32741"

  fail_call "$route6" "  no route for you  \n"
  helper_up
  expect_status 0
  expect_stderr "warning: no IPv6 on this system: $route6: no route for you"$'\n'
  expect_lacks "calls" "$(cat "$ctl/log")" "ip -6 rule add"
  expect_contains "calls" "$(cat "$ctl/log")" "ip -4 rule add table main suppress_prefixlength 0 pref 32740"
  expect_contains "IPv6 routes" "$(ip -6 route show dev kavelstrom)" "2001:db8:5::/48"
  expect_eq "IPv6 table 51821" "$(table_routes -6)" ""
  expect_eq "IPv6 rules" "$(helper_rules -6)" ""
  expect_eq "IPv4 rule count" "$(helper_rules -4 | wc -l)" 2

  clear_failures
  clear_log
  fail_call "$mark6" "no rule for you\n"
  helper_up
  expect_status 0
  expect_stderr "warning: no IPv6 on this system: $mark6: no rule for you"$'\n'
  expect_lacks "calls" "$(cat "$ctl/log")" "ip -6 rule add table main"
  expect_contains "IPv6 table 51821" "$(table_routes -6)" "default dev kavelstrom"
  expect_eq "IPv6 rules" "$(helper_rules -6)" ""
}

# The IPv6 cases below have a way out besides the tunnel (outside_link) and
# look where the kernel sends a packet to a host beyond it.
ipv6_host=2001:db8:1234::1

route_to_host() {
  ip -6 route get "$ipv6_host" 2>&1 || true
}

# Each link's disable_ipv6, and the default one, as "name value" lines.
ipv6_settings() {
  local setting name
  for setting in /proc/sys/net/ipv6/conf/*/disable_ipv6; do
    name=${setting%/disable_ipv6}
    echo "${name##*/} $(cat "$setting")"
  done
}

# up succeeded and the tunnel carries IPv6: its default route and both rules,
# and the host is reached through it.
expect_ipv6_tunnelled() {
  expect_status 0
  expect_stderr ""
  expect_contains "$1: IPv6 table 51821" "$(table_routes -6)" "default dev kavelstrom "
  expect_eq "$1: IPv6 rules" "$(helper_rules -6)" \
    $'32740:\tfrom all lookup main suppress_prefixlength 0\n32741:\tnot from all fwmark 0xca6d lookup 51821'
  expect_contains "$1: route to $ipv6_host" "$(route_to_host)" " dev kavelstrom table 51821 "
}

# down leaves nothing of the tunnel, and the host is reached the old way.
expect_down_restores_route() {
  run_helper down </dev/null
  expect_status 0
  expect_stderr ""
  expect_clean "$1: after down"
  expect_contains "$1: route after down" "$(route_to_host)" " dev kvout "
}

# IPv6 switched off by sysctl (which leaves /proc/net/if_inet6 in place) for
# every link and for new ones is no IPv6 either: it has no way out, the
# kernel itself refuses the IPv6 default route, and the desktop program's
# road still connects over IPv4, switching nothing on.
case_ipv6_switched_off_only_warns() {
  new_keys
  use_standin resolvconf
  outside_link
  echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
  echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
  [ -e /proc/net/if_inet6 ] || fail "/proc/net/if_inet6 should stay"
  expect_eq "settings before up" "$(ipv6_settings)" $'all 1\ndefault 1\nkvout 1\nlo 1'
  local route6="ip -6 route add ::/0 dev kavelstrom table 51821"

  helper_up
  expect_status 0
  expect_eq "stderr lines" "$(wc -l <"$work/err")" 1
  expect_contains "warning" "$(cat "$work/err")" "warning: no IPv6 on this system: $route6: "
  expect_lacks "calls" "$(cat "$ctl/log")" "ip -6 rule add"
  expect_contains "calls" "$(cat "$ctl/log")" "resolvconf -a tun.kavelstrom -m 0 -x"
  expect_eq "IPv4 table 51821" "$(table_routes -4)" "default dev kavelstrom scope link "
  expect_eq "IPv4 rules" "$(helper_rules -4)" \
    $'32740:\tfrom all lookup main suppress_prefixlength 0\n32741:\tnot from all fwmark 0xca6d lookup 51821'
  expect_eq "IPv6 table 51821" "$(table_routes -6)" ""
  expect_eq "IPv6 rules" "$(helper_rules -6)" ""
  expect_eq "resolvconf records" "$(ls "$ctl/resolvconf")" "tun.kavelstrom"
  expect_eq "settings" "$(ipv6_settings)" $'all 1\ndefault 1\nkavelstrom 1\nkvout 1\nlo 1'
  expect_contains "route to $ipv6_host" "$(route_to_host)" "Network is unreachable"

  run_helper down </dev/null
  expect_status 0
  expect_stderr ""
  expect_clean "after down"
}

# A network manager that switches IPv6 on link by link leaves it off for new
# links only: the tunnel's link is made without IPv6 while kvout keeps its
# address and default route. Unless the tunnel carries IPv6, IPv6 leaves by
# kvout while the tunnel counts as up.
case_ipv6_off_for_new_links_is_tunnelled() {
  new_keys
  local cfg_dns=null
  outside_link
  echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
  expect_contains "route before up" "$(route_to_host)" " dev kvout "

  helper_up
  expect_ipv6_tunnelled "off for new links"
  # The tunnel's link is the only one switched on.
  expect_eq "settings" "$(ipv6_settings)" $'all 0\ndefault 1\nkavelstrom 0\nkvout 0\nlo 0'
  expect_down_restores_route "off for new links"

  # With IPv6 to carry, a failed IPv6 step fails up like any other.
  local mark6="ip -6 rule add not fwmark 51821 table 51821 pref 32741"
  fail_call "$mark6" "no rule for you\n"
  helper_up
  expect_status 1
  expect_eq "failed IPv6 rule: last line" "$(last_err_line)" "error: $mark6: no rule for you"
  expect_clean "failed IPv6 rule"
  expect_contains "route after the failed up" "$(route_to_host)" " dev kvout "
  clear_failures

  # "all" at 1 switches the links of the moment off, kvout too; one switched
  # on again afterwards carries IPv6 whatever "all" still says.
  echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
  echo 0 >/proc/sys/net/ipv6/conf/kvout/disable_ipv6
  ip address add 2001:db8:ffff::1/64 dev kvout nodad
  ip -6 route add default via 2001:db8:ffff::2 dev kvout
  helper_up
  expect_ipv6_tunnelled "all at 1, kvout on"
  expect_down_restores_route "all at 1, kvout on"
}

# IPv6 on everywhere: the tunnel's link has it from the start.
case_ipv6_on_everywhere_is_tunnelled() {
  new_keys
  local cfg_dns=null
  outside_link
  helper_up
  expect_ipv6_tunnelled "on everywhere"
  expect_eq "settings" "$(ipv6_settings)" $'all 0\ndefault 0\nkavelstrom 0\nkvout 0\nlo 0'
  expect_down_restores_route "on everywhere"
}

# systemd-resolved when "resolvectl status" answers; resolvconf when it
# does not.
case_dns_methods() {
  new_keys
  use_standin resolvectl resolvconf
  # The default-route flag is best effort.
  fail_call "resolvectl default-route kavelstrom true" "unsupported\n"
  helper_up
  expect_status 0
  expect_stderr ""
  expect_eq "resolvectl calls" "$(grep -E '^(resolvectl|resolvconf -a)' "$ctl/log")" "$(printf '%s\n' \
    "resolvectl status" \
    "resolvectl dns kavelstrom 10.66.0.1" \
    "resolvectl domain kavelstrom ~." \
    "resolvectl default-route kavelstrom true")"
  expect_eq "resolvconf records" "$(ls "$ctl/resolvconf")" ""

  # A DNS server given as IPv6 goes over in its canonical text.
  clear_failures
  clear_log
  fail_call "resolvectl status" "no resolved\n"
  local cfg_dns='" 2001:DB8::0:53 "'
  helper_up
  expect_status 0
  expect_stderr ""
  expect_eq "DNS calls" "$(grep -E '^resolv' "$ctl/log")" "$(printf '%s\n' \
    "resolvconf -d tun.kavelstrom -f" \
    "resolvectl status" \
    "resolvconf -a tun.kavelstrom -m 0 -x")"
  expect_file_bytes "$ctl/resolvconf/tun.kavelstrom" "nameserver 2001:db8::53"$'\n'
}

# A helper outside process 1's network namespace must not change the host's
# DNS for a tunnel that lives elsewhere.
case_other_netns_leaves_dns() {
  new_keys
  use_standin resolvectl resolvconf
  # The inner namespace needs its own sysfs for the link probe.
  config_json >"$work/config.json"
  set +e
  # shellcheck disable=SC2016  # expanded by the inner shell
  unshare --net --mount /bin/bash -c '
    mount -t sysfs sysfs /sys
    timeout 30 "$1" up <"$2" >"$3/out" 2>"$3/err"
  ' inner "$helper" "$work/config.json" "$work"
  rc=$?
  set -e
  expect_status 0
  expect_stderr $'warning: network namespace: DNS left alone\n'
  expect_lacks "calls" "$(cat "$ctl/log")" "resolv"
  expect_contains "calls" "$(cat "$ctl/log")" "ip -6 rule add table main suppress_prefixlength 0 pref 32740"
  expect_eq "resolvconf records" "$(ls "$ctl/resolvconf")" ""
}

# Each rule is deleted at most eight times per down. The kernel refuses exact
# duplicates, so the copies differ in an input-interface name, which the
# helper's deletion (by preference, mark and table) does not look at.
case_down_removes_eight_copies() {
  local i
  for i in 1 2 3 4 5 6 7 8 9; do
    ip -4 rule add not fwmark 51821 table 51821 pref 32741 iif "kvcopy$i"
    ip -6 rule add table main suppress_prefixlength 0 pref 32740 iif "kvcopy$i"
  done
  ip -4 rule add table main suppress_prefixlength 0 pref 32740 iif kvcopy1
  ip -4 rule add table main suppress_prefixlength 0 pref 32740 iif kvcopy2

  run_helper down </dev/null
  expect_status 0
  expect_stderr ""
  expect_eq "IPv4 rules left" "$(helper_rules -4 | cut -d: -f1)" "32741"
  expect_eq "IPv6 rules left" "$(helper_rules -6 | cut -d: -f1)" "32740"
  local d4m="ip -4 rule del pref 32741 not fwmark 51821 table 51821"
  local d4t="ip -4 rule del pref 32740 table main suppress_prefixlength 0"
  local d6m="ip -6 rule del pref 32741 not fwmark 51821 table 51821"
  local d6t="ip -6 rule del pref 32740 table main suppress_prefixlength 0"
  expect_log "$d4m" "$d4m" "$d4m" "$d4m" "$d4m" "$d4m" "$d4m" "$d4m" \
    "$d4t" "$d4t" "$d4t" \
    "$d6m" \
    "$d6t" "$d6t" "$d6t" "$d6t" "$d6t" "$d6t" "$d6t" "$d6t"
}

# On a clean system down succeeds, tries each rule once and asks resolvconf
# to drop its record only when resolvconf exists.
case_down_on_clean_system() {
  run_helper down </dev/null
  expect_status 0
  expect_stderr ""
  expect_log "${clean_teardown_calls[@]}"

  use_standin resolvconf
  clear_log
  run_helper down </dev/null
  expect_status 0
  expect_stderr ""
  expect_log "${clean_teardown_calls[@]}" "resolvconf -d tun.kavelstrom -f"
  expect_clean
}

# up and down need root and touch nothing without it; status does not.
case_privileges() {
  new_keys
  local cfg_dns=null
  local nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  local action
  for action in up down; do
    set +e
    config_json | timeout 30 "${nobody[@]}" "$helper" "$action" >"$work/out" 2>"$work/err"
    rc=$?
    set -e
    expect_status 1
    expect_stderr $'error: must run as root (pkexec)\n'
    expect_file_bytes "$work/out" ""
  done
  expect_log

  set +e
  timeout 30 "${nobody[@]}" "$helper" status </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  expect_status 0
  expect_file_bytes "$work/out" $'down\n'

  helper_up
  expect_status 0
  set +e
  timeout 30 "${nobody[@]}" "$helper" status </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  expect_status 0
  expect_file_bytes "$work/out" $'up\n'
  expect_stderr ""
}

# Anything but the three command words, exactly, prints the usage with
# status 2 before any action.
case_usage() {
  local usage=$'usage: kavelstrom-tunnel <command>\n  up (config JSON on stdin) | down | status\n'
  local args
  for args in "" "''" "UP" "'up '" "help" "'' up" "--help"; do
    eval "set -- $args"
    run_helper "$@" </dev/null
    expect_eq "status for [$args]" "$rc" 2
    expect_stderr "$usage"
    expect_file_bytes "$work/out" ""
  done
  expect_log

  run_helper status extra </dev/null
  expect_status 0
  expect_file_bytes "$work/out" $'down\n'
}

# No wg anywhere on the search path: nothing is run at all.
case_wg_missing() {
  new_keys
  rm /usr/sbin/wg
  # /dev/null is no regular file, so the real wg no longer counts as found.
  mount --bind /dev/null /usr/bin/wg
  helper_up
  expect_status 1
  expect_stderr $'error: wg_missing\n'
  expect_log
}

# A failing program that fills both of its pipes neither stalls the helper
# nor loses its error text.
case_failing_program_with_much_output() {
  new_keys
  local call="ip -4 address add 10.66.0.2/16 dev kavelstrom"
  fail_call "$call" "@flood"
  helper_up
  expect_status 1
  expect_eq "last line" "$(last_err_line)" "error: $call: $(cat "$ctl/flood.stderr")"
  expect_clean
}

# The tools run as root on behalf of whoever started the helper: they get the
# fixed PATH and nothing else of its environment, and none of its
# descriptors but the three standard streams, whether or not they were
# marked close-on-exec. Nor do they inherit the helper's held stop signals,
# or stop signals its caller ignored.
case_tools_inherit_nothing_of_the_caller() {
  new_keys
  use_standin resolvconf
  mkdir "$ctl/processes"
  # bash reads BASH_ENV before any script, and the stand-ins are bash scripts.
  printf 'echo "$0" >>%q\n' "$work/hijacked" >"$work/bash_env"
  config_json >"$work/config.json"
  : >"$work/inherited"
  local action
  for action in up down; do
    set +e
    (
      exec 9<"$work/inherited"
      # timeout catches these signals itself; ignore them past it.
      exec /usr/bin/env -i BASH_ENV="$work/bash_env" LANG=ar_SY.UTF-8 LC_ALL=../x \
        KV_CALLER_CHOSE=this PATH=/nowhere \
        /usr/bin/timeout 30 /bin/sh -c 'trap "" HUP INT QUIT; exec "$0" "$1"' "$helper" "$action" \
        <"$work/config.json" >"$work/out" 2>"$work/err"
    )
    rc=$?
    set -e
    expect_status 0
    expect_stderr ""
  done
  expect_clean "after down"
  [ ! -e "$work/hijacked" ] || fail "BASH_ENV ran in: $(cat "$work/hijacked")"
  expect_eq "tools recorded" "$(find "$ctl/processes" -type f | wc -l)" "$(wc -l <"$ctl/log")"
  local record call hex
  local quit_bit=$((1 << 2)) stop_bits=$(((1 << 0) | (1 << 1) | (1 << 14)))
  for record in "$ctl/processes/"*; do
    call=$(sed -n "$(basename "$record")p" "$ctl/log")
    expect_eq "$call" "$(head -n 2 "$record")" $'PATH=/usr/sbin:/usr/bin:/sbin:/bin\nfds: 0 1 2 255'
    # SIGHUP, SIGINT and SIGTERM are bits 0, 1 and 14, SIGQUIT bit 2.
    hex=$(sed -n "s/^SigBlk:\t//p" "$record")
    expect_eq "$call: a stop signal in SigBlk $hex" "$((16#$hex & (stop_bits | quit_bit)))" 0
    # bash ignores SIGQUIT of its own accord, but the other three it keeps
    # ignored only when it got them so.
    hex=$(sed -n "s/^SigIgn:\t//p" "$record")
    expect_eq "$call: HUP, INT or TERM in SigIgn $hex" "$((16#$hex & stop_bits))" 0
    # trap -p names what it got ignored, SIGQUIT included.
    expect_eq "$call: ignored when it started" "$(grep '^trap ' "$record" || true)" ""
  done
}
