#include "tunnel_routing.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "helper.h"
#include "tunnel_values/descriptor.h"
#include "tunnel_values/ipv6_setting.h"

namespace kv {

namespace {

using tunnel_values::kMainRulePreference;
using tunnel_values::kMarkRulePreference;
using tunnel_values::kTunnelTable;

// The kernel sends a dump in datagrams of at most 32 KiB; a longer one
// would arrive cut, which the reading refuses.
constexpr std::size_t kReceiveBytes = 64 * 1024;
// A desktop's rules and routes fill a few pages; this bounds the reading of
// a system whose tables are beyond any desktop's.
constexpr std::size_t kMaxDumpBytes = 64 * 1024 * 1024;
constexpr time_t kReceiveSecs = 5;

// A copy of the structure at the start of `bytes`: the bytes of a datagram
// carry no alignment the structure could rely on.
template <typename T>
std::optional<T> read_as(std::string_view bytes) {
  if (bytes.size() < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

std::size_t aligned(std::size_t length) { return (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1}; }

// Calls take(type, payload) for each attribute of `attributes`; false when
// one runs past the end.
bool each_attribute(std::string_view attributes, const std::function<void(unsigned, std::string_view)>& take) {
  while (!attributes.empty()) {
    const std::optional<rtattr> header = read_as<rtattr>(attributes);
    if (!header || header->rta_len < sizeof(rtattr) || header->rta_len > attributes.size()) return false;
    take(header->rta_type, attributes.substr(sizeof(rtattr), header->rta_len - sizeof(rtattr)));
    attributes.remove_prefix(std::min(aligned(header->rta_len), attributes.size()));
  }
  return true;
}

std::optional<std::uint32_t> u32(std::string_view payload) {
  if (payload.size() != sizeof(std::uint32_t)) return std::nullopt;
  return read_as<std::uint32_t>(payload);
}

unsigned rule_part(const fib_rule_hdr& header, std::string_view attributes) {
  if (header.action != FR_ACT_TO_TBL || header.dst_len != 0 || header.src_len != 0 || header.tos != 0 ||
      (header.flags & ~std::uint32_t{FIB_RULE_INVERT}) != 0) {
    return 0;
  }
  std::uint32_t table = header.table;
  std::optional<std::uint32_t> priority, mark, mask, suppress;
  bool other = false;
  const bool read = each_attribute(attributes, [&](unsigned type, std::string_view payload) {
    switch (type) {
      case FRA_PRIORITY: priority = u32(payload); break;
      case FRA_TABLE: table = u32(payload).value_or(0); break;
      case FRA_FWMARK: mark = u32(payload); break;
      case FRA_FWMASK: mask = u32(payload); break;
      case FRA_SUPPRESS_PREFIXLEN: suppress = u32(payload); break;
      case FRA_PROTOCOL:
        break;  // who added it
      // Any other attribute narrows what the rule catches (a source, an
      // interface, a port, a user) or changes where it leads.
      default: other = true;
    }
  });
  if (!read || other) return 0;
  const bool inverted = (header.flags & FIB_RULE_INVERT) != 0;
  // A mark without a mask is compared whole; a prefix length of -1 (as
  // unsigned) suppresses nothing.
  if (priority == kMarkRulePreference && inverted && table == kTunnelTable && mark == kTunnelTable &&
      mask.value_or(UINT32_MAX) == UINT32_MAX && suppress.value_or(UINT32_MAX) == UINT32_MAX) {
    return kMarkRule;
  }
  if (priority == kMainRulePreference && !inverted && table == RT_TABLE_MAIN && mark.value_or(0) == 0 &&
      mask.value_or(0) == 0 && suppress == 0u) {
    return kMainRule;
  }
  return 0;
}

unsigned route_part(const rtmsg& header, std::string_view attributes, unsigned link_index) {
  if (header.rtm_type != RTN_UNICAST || header.rtm_dst_len != 0 || header.rtm_src_len != 0) return 0;
  std::uint32_t table = header.rtm_table;
  std::optional<std::uint32_t> out_link;
  bool other_hop = false;
  const bool read = each_attribute(attributes, [&](unsigned type, std::string_view payload) {
    switch (type) {
      case RTA_TABLE: table = u32(payload).value_or(0); break;
      case RTA_OIF: out_link = u32(payload); break;
      // `up` routes straight into the link, never through a gateway.
      case RTA_GATEWAY:
      case RTA_VIA:
      case RTA_MULTIPATH: other_hop = true; break;
      default: break;
    }
  });
  if (!read || other_hop || table != kTunnelTable || out_link != link_index) return 0;
  return kTableRoute;
}

// Sends the dump request `type` with a zeroed body of type Body whose first
// byte is the family (fib_rule_hdr and rtmsg both start so).
template <typename Body>
bool request_dump(int fd, std::uint16_t type, unsigned char family, std::uint32_t sequence) {
  struct {
    nlmsghdr header;
    Body body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  std::memcpy(&request.body, &family, 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t sent =
        ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(request.header.nlmsg_len)) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads the answer to the dump request `sequence` and ORs the piece of each
// message into `parts`. False when the answer cannot be had whole: a failed
// receive, an error answer, a datagram cut short, a dump that changed while
// it was read, or more than kMaxDumpBytes.
bool read_dump(int fd, std::uint32_t sequence, unsigned char family, unsigned link_index, unsigned& parts) {
  std::string buffer(kReceiveBytes, '\0');
  std::size_t total = 0;
  for (;;) {
    sockaddr_nl from{};
    iovec piece{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &message, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return false;
    if (from.nl_pid != 0) continue;  // not the kernel's
    total += static_cast<std::size_t>(received);
    if (total > kMaxDumpBytes) return false;

    std::string_view rest(buffer.data(), static_cast<std::size_t>(received));
    while (!rest.empty()) {
      const std::optional<nlmsghdr> header = read_as<nlmsghdr>(rest);
      if (!header || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > rest.size()) return false;
      const std::string_view whole = rest.substr(0, header->nlmsg_len);
      rest.remove_prefix(std::min(aligned(header->nlmsg_len), rest.size()));
      if (header->nlmsg_seq != sequence) continue;
      if ((header->nlmsg_flags & NLM_F_DUMP_INTR) != 0 || header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type == NLMSG_DONE) {
        // Its payload, when there is one, is the dump's own error number.
        const std::optional<int> error = read_as<int>(whole.substr(NLMSG_HDRLEN));
        return error.value_or(0) == 0;
      }
      parts |= tunnel_part(whole, family, link_index);
    }
  }
}

// The pieces of one family that are in place; absent when they cannot be
// read.
std::optional<unsigned> family_parts(int fd, unsigned char family, unsigned link_index, std::uint32_t& sequence) {
  unsigned parts = 0;
  ++sequence;
  if (!request_dump<fib_rule_hdr>(fd, RTM_GETRULE, family, sequence) ||
      !read_dump(fd, sequence, family, link_index, parts)) {
    return std::nullopt;
  }
  ++sequence;
  if (!request_dump<rtmsg>(fd, RTM_GETROUTE, family, sequence) || !read_dump(fd, sequence, family, link_index, parts)) {
    return std::nullopt;
  }
  return parts;
}

}  // namespace

unsigned tunnel_part(std::string_view message, unsigned char family, unsigned link_index) {
  const std::optional<nlmsghdr> header = read_as<nlmsghdr>(message);
  if (!header || header->nlmsg_len != message.size()) return 0;
  const std::string_view payload = message.substr(NLMSG_HDRLEN);
  if (header->nlmsg_type == RTM_NEWRULE) {
    const std::optional<fib_rule_hdr> rule = read_as<fib_rule_hdr>(payload);
    if (!rule || rule->family != family) return 0;
    return rule_part(*rule, payload.substr(std::min(aligned(sizeof(fib_rule_hdr)), payload.size())));
  }
  if (header->nlmsg_type == RTM_NEWROUTE) {
    const std::optional<rtmsg> route = read_as<rtmsg>(payload);
    if (!route || route->rtm_family != family) return 0;
    return route_part(*route, payload.substr(std::min(aligned(sizeof(rtmsg)), payload.size())), link_index);
  }
  return 0;
}

TunnelFound tunnel_probe_task() {
  if (!interface_exists()) return TunnelFound::kNone;
  const unsigned link_index = ::if_nametoindex(kInterface);
  if (link_index == 0) return TunnelFound::kHalf;

  const tunnel_values::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return TunnelFound::kHalf;
  // The kernel answers a dump at once; the bound keeps a thread of the pool
  // from waiting for ever where something keeps the answer back.
  timeval limit{kReceiveSecs, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return TunnelFound::kHalf;

  std::uint32_t sequence = 0;
  if (family_parts(fd.get(), AF_INET, link_index, sequence) != kEveryPart) return TunnelFound::kHalf;
  // Where IPv6 cannot leave by another link `up` adds none of it (and the
  // kernel may not even answer for IPv6).
  if (!tunnel_values::ipv6_on(tunnel_values::kIpv6Path, tunnel_values::kIpv6ConfPath)) return TunnelFound::kWhole;
  if (family_parts(fd.get(), AF_INET6, link_index, sequence) != kEveryPart) return TunnelFound::kHalf;
  return TunnelFound::kWhole;
}

}  // namespace kv
