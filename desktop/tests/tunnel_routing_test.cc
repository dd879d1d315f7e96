/*
 * Tests tunnel_part against hand-built netlink messages that mimic what the kernel reports for
 * rules and routes. Small helpers assemble bytes the way netlink lays them out: each piece is
 * padded to a 4-byte boundary, each attribute is an rtattr header plus its payload, and each
 * message is an nlmsghdr followed by a fixed body and its attributes. mark_rule, main_rule and
 * route build the three shapes that should be recognised. Each test case changes one field or
 * attribute of a recognised shape, or damages the bytes, and expects a result of 0.
 */
#include "tunnel_routing.h"

#include <gtest/gtest.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kv {
namespace {

// Interface index passed to tunnel_part as the tunnel's link; routes through kLink + 1 must not
// match.
constexpr unsigned kLink = 7;

// Rounds up to the next multiple of 4 with zero bytes, so 5 bytes become 8 and 8 stay 8.
std::string padded(std::string bytes) {
  bytes.resize(NLMSG_ALIGN(bytes.size()), '\0');
  return bytes;
}

template <typename T>
std::string bytes_of(const T& value) {
  // Copies the object's bytes in host byte order, which is how netlink carries its headers and
  // integers.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// rta_len counts the header and the unpadded payload: a u32 gives 4 + 4 = 8, and "eth0\0" gives 9,
// which is then padded to 12 bytes on the wire.
std::string attribute(std::uint16_t type, const std::string& payload) {
  rtattr header{};
  header.rta_len = static_cast<unsigned short>(sizeof header + payload.size());
  header.rta_type = type;
  return padded(bytes_of(header) + payload);
}
// Always 8 bytes on the wire, so attributes built with it need no padding.
std::string u32(std::uint16_t type, std::uint32_t value) { return attribute(type, bytes_of(value)); }

template <typename Body>
std::string message(std::uint16_t type, const Body& body, const std::vector<std::string>& attributes) {
  std::string payload = padded(bytes_of(body));
  for (const std::string& a : attributes) payload += a;
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_HDRLEN + payload.size());
  header.nlmsg_type = type;
  return padded(bytes_of(header)) + payload;
}

// The rules as the kernel reports those that `up` adds: a table above 255
// in its attribute only, the mark's mask, a suppressed prefix length of -1
// where none was given, and who added it.
fib_rule_hdr rule_header(unsigned char family, unsigned char table, std::uint32_t flags = 0,
                         unsigned char action = FR_ACT_TO_TBL) {
  // Value-initialised, so the source length, destination length and TOS stay 0 and the rule
  // matches any address.
  fib_rule_hdr header{};
  header.family = family;
  header.table = table;
  header.action = action;
  header.flags = flags;
  return header;
}
// The payload is a single byte, so rta_len is 5 and the attribute takes 8 bytes with padding.
const std::string kBoot = attribute(FRA_PROTOCOL, std::string(1, '\3'));

// The defaults give the one rule that counts as the mark rule. Each negative case below changes a
// single argument, such as the family, the missing invert flag, preference 32742, mask 0xff or a
// suppressed prefix length of 0.
std::string mark_rule(unsigned char family = AF_INET, std::uint32_t flags = FIB_RULE_INVERT,
                      std::uint32_t priority = 32741, std::uint32_t mask = UINT32_MAX,
                      std::uint32_t suppress = UINT32_MAX, std::vector<std::string> more = {}) {
  std::vector<std::string> attributes = {u32(FRA_TABLE, 51821),
                                         u32(FRA_SUPPRESS_PREFIXLEN, suppress),
                                         kBoot,
                                         u32(FRA_PRIORITY, priority),
                                         u32(FRA_FWMARK, 51821),
                                         u32(FRA_FWMASK, mask)};
  // Extra attributes go after the standard set, so a rule that matches in every other way still
  // differs by what it adds, such as an input link name.
  attributes.insert(attributes.end(), more.begin(), more.end());
  return message(RTM_NEWRULE, rule_header(family, RT_TABLE_COMPAT, flags), attributes);
}

std::string main_rule(const std::vector<std::string>& attributes, std::uint32_t flags = 0) {
  return message(RTM_NEWRULE, rule_header(AF_INET, RT_TABLE_MAIN, flags), attributes);
}
// Preference 32740 sits one below the mark rule's 32741. A suppressed prefix length of 0 is what
// counts: leaving it out or using 8 is rejected.
const std::vector<std::string> kMainAttributes = {u32(FRA_TABLE, RT_TABLE_MAIN), kBoot, u32(FRA_PRIORITY, 32740),
                                                  u32(FRA_SUPPRESS_PREFIXLEN, 0)};

// By default this is a default route (destination length 0), unicast, link-scoped, in the table
// byte RT_TABLE_COMPAT, with the real table carried in RTA_TABLE.
rtmsg route_header(unsigned char family = AF_INET, unsigned char dst_len = 0, unsigned char type = RTN_UNICAST) {
  rtmsg header{};
  header.rtm_family = family;
  header.rtm_dst_len = dst_len;
  header.rtm_table = RT_TABLE_COMPAT;
  header.rtm_protocol = RTPROT_BOOT;
  header.rtm_scope = RT_SCOPE_LINK;
  header.rtm_type = type;
  return header;
}
std::string route(const std::vector<std::string>& attributes, rtmsg header = route_header()) {
  return message(RTM_NEWROUTE, header, attributes);
}

TEST(TunnelPart, NamesThePiecesUpAddsAndNothingElse) {
  struct Case {
    const char* what;
    std::string message;
    unsigned char family;
    unsigned part;
  };
  const std::string v6_mark = mark_rule(AF_INET6);
  std::string cut = mark_rule();
  // Dropping the last 4 bytes removes the mask's value, while nlmsg_len still claims the full
  // length.
  cut.resize(cut.size() - 4);
  std::string overlong = route({u32(RTA_TABLE, 51821), u32(RTA_OIF, kLink)});
  // The rtmsg body is 12 bytes and needs no padding, so offset 16 + 12 = 28 is the first byte of
  // the first attribute's rta_len. Setting it to 64 on a 44-byte message leaves only 16 bytes for
  // that attribute.
  overlong[sizeof(nlmsghdr) + sizeof(rtmsg)] = 0x40;  // the first attribute's length runs past the end
  // A part of 0 means the message is not one of the pieces; each case also checks the family
  // argument, as in an IPv6 rule asked about for IPv4.
  const Case cases[] = {
      {"mark rule", mark_rule(), AF_INET, kMarkRule},
      {"IPv6 mark rule", v6_mark, AF_INET6, kMarkRule},
      {"IPv6 mark rule, IPv4 asked", v6_mark, AF_INET, 0},
      {"mark rule without \"not\"", mark_rule(AF_INET, 0), AF_INET, 0},
      {"mark rule at another preference", mark_rule(AF_INET, FIB_RULE_INVERT, 32742), AF_INET, 0},
      {"mark rule with a narrower mask", mark_rule(AF_INET, FIB_RULE_INVERT, 32741, 0xff), AF_INET, 0},
      {"mark rule that also suppresses /0", mark_rule(AF_INET, FIB_RULE_INVERT, 32741, UINT32_MAX, 0), AF_INET, 0},
      {"mark rule for one input link",
       mark_rule(AF_INET, FIB_RULE_INVERT, 32741, UINT32_MAX, UINT32_MAX,
                 {attribute(FRA_IIFNAME, std::string("eth0\0", 5))}),
       AF_INET, 0},
      {"mark rule into another table",
       message(RTM_NEWRULE, rule_header(AF_INET, RT_TABLE_COMPAT, FIB_RULE_INVERT),
               {u32(FRA_TABLE, 51822), u32(FRA_PRIORITY, 32741), u32(FRA_FWMARK, 51821)}),
       AF_INET, 0},
      {"main-table rule", main_rule(kMainAttributes), AF_INET, kMainRule},
      {"main-table rule without suppress_prefixlength",
       main_rule({u32(FRA_TABLE, RT_TABLE_MAIN), u32(FRA_PRIORITY, 32740)}), AF_INET, 0},
      {"main-table rule suppressing /8 and shorter",
       main_rule({u32(FRA_TABLE, RT_TABLE_MAIN), u32(FRA_PRIORITY, 32740), u32(FRA_SUPPRESS_PREFIXLEN, 8)}), AF_INET,
       0},
      {"main-table rule with \"not\"", main_rule(kMainAttributes, FIB_RULE_INVERT), AF_INET, 0},
      {"blackhole rule at the mark rule's preference",
       message(RTM_NEWRULE, rule_header(AF_INET, 0, FIB_RULE_INVERT, FR_ACT_BLACKHOLE),
               {u32(FRA_PRIORITY, 32741), u32(FRA_FWMARK, 51821)}),
       AF_INET, 0},
      {"default route through the link", route({u32(RTA_TABLE, 51821), u32(RTA_OIF, kLink)}), AF_INET, kTableRoute},
      {"IPv6 default route with its metric",
       route({u32(RTA_TABLE, 51821), u32(RTA_PRIORITY, 1024), u32(RTA_OIF, kLink)}, route_header(AF_INET6)), AF_INET6,
       kTableRoute},
      {"default route through another link", route({u32(RTA_TABLE, 51821), u32(RTA_OIF, kLink + 1)}), AF_INET, 0},
      {"default route of the main table", route({u32(RTA_TABLE, RT_TABLE_MAIN), u32(RTA_OIF, kLink)}), AF_INET, 0},
      {"half of the address space", route({u32(RTA_TABLE, 51821), u32(RTA_OIF, kLink)}, route_header(AF_INET, 1)),
       AF_INET, 0},
      {"default route through a gateway",
       route({u32(RTA_TABLE, 51821), u32(RTA_GATEWAY, 0x0100000a), u32(RTA_OIF, kLink)}), AF_INET, 0},
      {"unreachable default route", route({u32(RTA_TABLE, 51821)}, route_header(AF_INET, 0, RTN_UNREACHABLE)), AF_INET,
       0},
      {"message cut short", cut, AF_INET, 0},
      {"attribute past the end", overlong, AF_INET, 0},
      {"header alone", std::string(sizeof(nlmsghdr), '\0'), AF_INET, 0},
  };
  // The case's label is printed with a failure, so a failing case can be found by name.
  for (const Case& c : cases) {
    EXPECT_EQ(tunnel_part(c.message, c.family, kLink), c.part) << c.what;
  }
}

}  // namespace
}  // namespace kv
