#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tunnel_values/tunnel_values.h"

namespace tunnel {

// A TunnelConfig after every field has been checked; the bring-up steps take
// nothing else. The keys stay as the trimmed texts that passed parse_key.
struct ValidatedConfig {
  std::string private_key;
  std::string peer_public_key;
  tunnel_values::IpAddress address;  // IPv4 host address as written, not masked
  std::uint8_t prefix_len = 32;      // 8..32
  std::optional<tunnel_values::IpAddress> dns;
  tunnel_values::SocketAddress endpoint;        // port 1..65535
  std::vector<tunnel_values::NetPrefix> allowed;  // 1..16 entries, input order
  std::uint32_t mtu = 1280;                      // 1280..1420
  std::uint16_t keepalive = 0;                   // 0..600
};

}  // namespace tunnel
