#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tunnel_values/result.h"
#include "tunnel_values/tunnel_config.h"
#include "tunnel_values/tunnel_values.h"

namespace tunnel_values {

// A TunnelConfig after every field has been checked; the helper's bring-up
// steps take nothing else. The keys stay as the trimmed texts that passed
// parse_key.
struct ValidatedConfig {
  std::string private_key;
  std::string peer_public_key;
  IpAddress address;             // IPv4 host address as written, not masked
  std::uint8_t prefix_len = 32;  // 8..32
  std::optional<IpAddress> dns;
  SocketAddress endpoint;          // port 1..65535
  std::vector<NetPrefix> allowed;  // 1..16 entries, input order
  std::uint32_t mtu = 1280;        // 1280..1420
  std::uint16_t keepalive = 0;     // 0..600
};

// Checks every field of `config` in a fixed order, so that the first fault's
// message is always the same one: private key, peer key, address, dns,
// endpoint, count of allowed prefixes, each allowed prefix. An absent dns
// passes. MTU and keepalive are clamped, never refused.
Result<ValidatedConfig> validate_config(const TunnelConfig& config);

}  // namespace tunnel_values
