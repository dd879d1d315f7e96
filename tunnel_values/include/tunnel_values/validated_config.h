#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tunnel_values/result.h"
#include "tunnel_values/tunnel_config.h"
#include "tunnel_values/tunnel_values.h"

namespace tunnel_values {

// The bounds validate_config holds a TunnelConfig to.
inline constexpr std::uint8_t kMinAddressPrefixLen = 8;  // the interface address's shortest prefix
inline constexpr std::size_t kMaxAllowedPrefixes = 16;
inline constexpr std::uint32_t kMinMtu = 1280;  // the least that IPv6 needs
inline constexpr std::uint32_t kMaxMtu = 1420;  // a 1500-byte path less WireGuard's IPv6 overhead
inline constexpr std::uint16_t kMaxKeepalive = 600;

// A TunnelConfig after every field has been checked; the helper's bring-up
// steps take nothing else. The keys stay as the trimmed texts that passed
// parse_key.
struct ValidatedConfig {
  std::string private_key;
  std::string peer_public_key;
  IpAddress address;             // IPv4 host address as written, not masked
  std::uint8_t prefix_len = 32;  // kMinAddressPrefixLen..32
  std::optional<IpAddress> dns;
  SocketAddress endpoint;          // port 1..65535
  std::vector<NetPrefix> allowed;  // 1..kMaxAllowedPrefixes entries, input order
  std::uint32_t mtu = kMinMtu;     // kMinMtu..kMaxMtu
  std::uint16_t keepalive = 0;     // 0..kMaxKeepalive
};

// Checks every field of `config` in a fixed order, so that the first fault's
// message is always the same one: private key, peer key, address, dns,
// endpoint, count of allowed prefixes, each allowed prefix. An absent dns
// passes. MTU and keepalive are clamped, never refused.
Result<ValidatedConfig> validate_config(const TunnelConfig& config);

}  // namespace tunnel_values
