#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tunnel_values/result.h"
#include "tunnel_values/validated_config.h"

namespace tunnel {

using tunnel_values::ValidatedConfig;

// The most standard input that `up` reads; anything after it stays unread.
inline constexpr std::size_t kMaxInputBytes = 65536;

// Reads `fd` until its end or until kMaxInputBytes bytes, retrying
// interrupted reads. A closed descriptor reads as empty. Fails with the I/O
// error text on a read error, else with "stream did not contain valid UTF-8"
// when the bytes read are not UTF-8.
tunnel_values::Result<std::string> read_config_input(int fd);

// Reads a TunnelConfig from `text` (a fault gives "config json: ...") and
// checks it with tunnel_values::validate_config.
tunnel_values::Result<ValidatedConfig> validate(std::string_view text);

}  // namespace tunnel
