#pragma once

// Checked values of a tunnel configuration: network prefixes, WireGuard keys,
// DNS server addresses and peer endpoints. Pure functions without I/O; both
// the helper and the desktop program judge a configuration with them, so a
// text that fails gets the same message on both sides.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel_values/result.h"
#include "tunnel_values/unicode.h"

namespace tunnel_values {

enum class Family : std::uint8_t { kV4, kV6 };

// An IPv4 or IPv6 address in network byte order; IPv4 uses bytes[0..3] and
// leaves the rest zero, so equality compares addresses.
struct IpAddress {
  Family family = Family::kV4;
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// An address with its prefix length; every bit after the prefix is zero.
struct NetPrefix {
  IpAddress address;
  std::uint8_t prefix_len = 0;

  bool operator==(const NetPrefix&) const = default;
};

// An IP address and port; scope_id and flowinfo only mean something for IPv6.
struct SocketAddress {
  IpAddress address;
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;
  std::uint32_t flowinfo = 0;

  bool operator==(const SocketAddress&) const = default;
};

using Key = std::array<std::uint8_t, 32>;

// Parses an untrimmed IPv4 (strict dotted decimal) or IPv6 (RFC 4291 text
// form, optionally with a trailing dotted IPv4) address.
std::optional<IpAddress> parse_ip(std::string_view text);

// The standard text form: dotted decimal, or RFC 5952 for IPv6.
std::string address_text(const IpAddress& address);

Result<NetPrefix> parse_prefix(std::string_view text);
Result<std::vector<NetPrefix>> parse_prefixes(const std::vector<std::string>& texts);
Result<Key> parse_key(std::string_view text);
// The canonical text of a key: standard padded base64, 44 characters.
std::string key_text(const Key& key);
Result<IpAddress> parse_dns(std::string_view text);
Result<SocketAddress> parse_endpoint(std::string_view text);
// A port as parse_endpoint reads it: one or more ASCII digits (leading zeros
// allowed, no sign) with a value of at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);
// The text form parse_endpoint reads: "a.b.c.d:port", "[v6]:port", or
// "[v6%scope]:port" when the scope id is not 0.
std::string endpoint_text(const SocketAddress& endpoint);
std::string prefix_text(const NetPrefix& prefix);

}  // namespace tunnel_values
