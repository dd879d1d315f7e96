#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel_values/result.h"

namespace tunnel {

// The `up` input as the desktop program writes it, before any value is
// checked. The keys are in the order the desktop program writes them, which is
// also the order of the array form.
struct TunnelConfig {
  std::string private_key;
  std::string address;
  std::optional<std::string> dns;
  std::uint32_t mtu = 0;
  std::string peer_public_key;
  std::string endpoint;
  std::vector<std::string> allowed_ips;
  std::uint16_t keepalive = 0;
};

// Reads one TunnelConfig from a JSON text: an object with the keys above in
// any order (unknown keys skipped with their values, `dns` optional or null),
// or an array of exactly the eight values in key order. Strict RFC 8259; only
// white space may follow the value.
//
// The failure message is the description of the first fault and where it
// was found, worded and positioned as serde_json reports them for a derived
// struct (the error line is an interface that callers read), e.g.
// "missing field `mtu` at line 1 column 120": lines count from 1, the column
// is the number of bytes since the last line feed.
//
// The text is expected to be UTF-8; other bytes inside strings are taken as
// they are. Nesting is handled without recursion, however deep.
tunnel_values::Result<TunnelConfig> read_tunnel_config(std::string_view text);

}  // namespace tunnel
