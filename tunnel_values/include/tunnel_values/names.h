#pragma once

// The names that the desktop program and the helper must agree on, as C
// strings so that they also serve as file names and environment texts, and
// the reading of a PATH list.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tunnel_values {

// The WireGuard interface the helper brings up and the desktop program
// watches under /sys/class/net.
inline constexpr char kInterface[] = "kavelstrom";

// What the helper adds for a prefix of length 0 besides the link: the routing
// table (also the firewall mark of the tunnel's own packets) that holds the
// default route through the link, and the preferences of the two policy
// rules that lead to it ("not fwmark 51821 table 51821" and "table main
// suppress_prefixlength 0"). The desktop program looks for them at start.
inline constexpr std::uint32_t kTunnelTable = 51821;
inline constexpr std::uint32_t kMarkRulePreference = 32741;
inline constexpr std::uint32_t kMainRulePreference = 32740;

// Where the kernel shows IPv6 and its per-link switches.
inline constexpr char kIpv6Path[] = "/proc/net/if_inet6";
inline constexpr char kIpv6ConfPath[] = "/proc/sys/net/ipv6/conf";

// The helper program's file name, beside the desktop program's executable.
inline constexpr char kHelperFileName[] = "kavelstrom-tunnel";

// The fixed PATH: the only directories the helper looks programs up in, and
// the whole environment of pkexec and of every program the helper starts.
inline constexpr char kSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// The directories of a PATH list, in order: every piece between colons,
// empty ones included, so "" gives one empty piece and "/bin:" two. Which
// pieces count is each caller's own rule.
[[nodiscard]] inline std::vector<std::string_view> split_path_list(std::string_view list) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t end = list.find(':');
    pieces.push_back(list.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    list.remove_prefix(end + 1);
  }
}

}  // namespace tunnel_values
