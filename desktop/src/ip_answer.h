#pragma once

// Reading the answer of a public address source.

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The address in an answer body: a JSON object whose "ip" is a text that,
// trimmed, is at most 45 bytes and an IPv4 or IPv6 address; absent otherwise.
[[nodiscard]] std::optional<std::string> ip_from_answer(std::string_view body);

}  // namespace kv
