// The main of the connect, lifecycle and command tests. Every run of one of
// these binaries (under ctest, one case) re-runs itself inside the
// namespaces of run-in-netns.sh and netns_core.sh: the fake service over TLS
// under the build's own host names, the real helper behind a fake pkexec,
// and the tunnel's stand-in tools. Where they cannot be made, the binary runs
// as it is and the cases that need them skip themselves.

#include "app_config.h"
#include "netns_harness.h"

#ifndef KV_NETNS_CORE_SCRIPT
#error "KV_NETNS_CORE_SCRIPT (path of desktop/tests/netns_core.sh) must be defined by the build"
#endif
#ifndef KV_TUNNEL_HELPER
#error "KV_TUNNEL_HELPER (path of the built kavelstrom-tunnel) must be defined by the build"
#endif

int main(int argc, char** argv) {
  namespace config = kv::config;
  return kvtest::netns_main(argc, argv,
                            {kvtest::host_of(config::service_origin()), std::string(config::gateway_host()),
                             kvtest::host_of(config::ip_echo_origin())},
                            {KV_NETNS_CORE_SCRIPT, KV_TUNNEL_HELPER});
}
