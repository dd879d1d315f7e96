#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunnel_values {

// The helper's `up` input, before any value is checked. The desktop program
// writes it as one compact JSON object with the keys in the order of the
// fields (also the order of the array form the helper accepts), always with
// "dns"; the helper reads it.
struct TunnelConfig {
  std::string private_key;
  std::string address;
  std::optional<std::string> dns;
  std::uint32_t mtu = 0;
  std::string peer_public_key;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  std::uint16_t keepalive = 0;

  bool operator==(const TunnelConfig&) const = default;
};

}  // namespace tunnel_values
