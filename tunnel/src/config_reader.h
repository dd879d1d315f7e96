#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel_values/result.h"
#include "tunnel_values/tunnel_config.h"

namespace tunnel {

using tunnel_values::TunnelConfig;

// Reads one TunnelConfig from a JSON text by the record rules of
// tunnel_values/record.h: an object with the field names as keys in any
// order (unknown keys skipped with their values, `dns` optional or null), or
// an array of exactly the eight values in field order. Strict RFC 8259; only
// white space may follow the value.
//
// The failure message is the description of the first fault and where it
// was found, e.g. "missing field `mtu` at line 1 column 120" (the helper's
// error line, which callers read): lines count from 1, the column is the
// number of bytes since the last line feed.
//
// The text is expected to be UTF-8; other bytes inside strings are taken as
// they are. Nesting is handled without recursion, however deep.
tunnel_values::Result<TunnelConfig> read_tunnel_config(std::string_view text);

}  // namespace tunnel
