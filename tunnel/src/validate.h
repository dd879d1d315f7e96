#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tunnel_values/result.h"
#include "validated_config.h"

namespace tunnel {

// The most standard input that `up` reads; anything after it stays unread.
inline constexpr std::size_t kMaxInputBytes = 65536;

// Reads `fd` until its end or until kMaxInputBytes bytes, retrying
// interrupted reads. A closed descriptor reads as empty. Fails with the I/O
// error text on a read error, else with "stream did not contain valid UTF-8"
// when the bytes read are not UTF-8.
tunnel_values::Result<std::string> read_config_input(int fd);

// Reads a TunnelConfig from `text` and checks every field, in a fixed order
// so that the first fault's message is always the same one: JSON ("config
// json: ..."), private key, peer key, address, dns, endpoint, count of
// allowed prefixes, each allowed prefix. MTU and keepalive are clamped, never
// refused.
tunnel_values::Result<ValidatedConfig> validate(std::string_view text);

}  // namespace tunnel
