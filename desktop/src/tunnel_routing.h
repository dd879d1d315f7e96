#pragma once

// Whether a tunnel that an earlier run left is whole as the helper's `up`
// makes it. The link alone says little: a helper ended half-way through `up`
// (killed before its own roll-back could run) leaves the link with some or
// none of its routes and rules, and traffic then leaves beside the tunnel.
// The rules and routes are read over netlink, which needs no privilege.

#include <string_view>

namespace kv {

// The pieces of one family's policy routing that `up` adds for a prefix of
// length 0, as bits.
enum TunnelPart : unsigned {
  kTableRoute = 1u << 0,  // the default route through the link in table 51821
  kMarkRule = 1u << 1,    // pref 32741: not fwmark 51821 table 51821
  kMainRule = 1u << 2,    // pref 32740: table main suppress_prefixlength 0
};
inline constexpr unsigned kEveryPart = kTableRoute | kMarkRule | kMainRule;

// The piece that one message of a rule or route dump shows, for the family
// `family` (AF_INET or AF_INET6) and the link with index `link_index`; 0 for
// any other message, also for a rule or route with a selector, action or
// next hop that `up` never gives it. `message` is the whole message, its
// header included.
[[nodiscard]] unsigned tunnel_part(std::string_view message, unsigned char family, unsigned link_index);

enum class TunnelFound {
  kNone,   // no link
  kWhole,  // the link with every piece
  kHalf,   // the link without some piece, or pieces that could not be read
};

// Blocks on netlink: run it on the blocking pool. Whole means every piece
// of IPv4, and of IPv6 too where IPv6 could leave by another link
// (tunnel_values::ipv6_on), since only there does `up` route IPv6 into the
// tunnel.
[[nodiscard]] TunnelFound tunnel_probe_task();

}  // namespace kv
