#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tunnel_values/record.h"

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

template <>
struct RecordLayout<TunnelConfig> {
  static constexpr std::string_view name = "TunnelConfig";
  static constexpr std::tuple fields{
      Field{"private_key", &TunnelConfig::private_key},
      Field{"address", &TunnelConfig::address},
      Field{"dns", &TunnelConfig::dns},
      Field{"mtu", &TunnelConfig::mtu},
      Field{"peer_public_key", &TunnelConfig::peer_public_key},
      Field{"endpoint", &TunnelConfig::endpoint},
      Field{"allowed_ips", &TunnelConfig::allowed_ips},
      Field{"keepalive", &TunnelConfig::keepalive},
  };
};

}  // namespace tunnel_values
