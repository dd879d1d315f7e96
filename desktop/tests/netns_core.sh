#!/bin/bash
# netns_core.sh HELPER TEST_BINARY [GTEST ARGS...]: runs a core test binary
# inside the namespaces of tests/netns/run-in-netns.sh (which serves the fake
# service over TLS) with, in addition, its own PID namespace (so the
# wireguard-go daemons of the tunnel die with it), a sysfs showing only this
# network namespace's links, the helper's stand-in tools of tests/tunnel, and
# a fake pkexec first on PATH that runs the real helper (or a scripted one).
# Where that cannot be had (run-in-netns.sh --skip-env ran us outside, or a
# tool is missing), the binary runs as it is with KV_NETNS_SKIP saying why,
# and its namespace cases skip themselves.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KV_NETNS_CORE_INNER:-}" ]; then
  [ -z "${KV_NETNS_SKIP:-}" ] || exec "${@:2}"
  [ -n "${KV_NETNS:-}" ] || { echo "netns_core: run me through run-in-netns.sh" >&2; exit 2; }
  source "$here/../../tests/tunnel/lib.sh"
  if why=$(prerequisites_missing); then
    KV_NETNS_SKIP=$why exec "${@:2}"
  fi
  KV_NETNS_CORE_INNER=1 exec unshare --pid --fork --mount-proc "$0" "$@"
fi
unset KV_NETNS_CORE_INNER

real_helper=$(realpath "$1")
test_binary=$(realpath "$2")
shift 2

# lib.sh resets PATH for its own commands; keep the caller's for the test.
saved_path=$PATH
source "$here/../../tests/tunnel/lib.sh"
work=$(mktemp -d "${KV_NETNS_TMP:-/tmp}/netns_core.XXXXXX")
ns_setup "$work"
use_standin resolvconf

mkdir -p "$work/bin" "$work/pkexec"
install -m 0755 "$here/fake_pkexec.sh" "$work/bin/pkexec"
printf 'KV_PKEXEC_DIR=%q\nKV_REAL_HELPER=%q\n' "$work/pkexec" "$real_helper" >"$work/bin/fake_pkexec.env"
export PATH="$work/bin:$saved_path"
export KV_PKEXEC_DIR="$work/pkexec" KV_NETNS_CORE=1
export XDG_DATA_HOME="$work/data"
cd "$work"
exec "$test_binary" "$@"
