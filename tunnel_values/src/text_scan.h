#pragma once

// Small scanners shared by the address and value parsers. Internal to the
// library: callers use the functions of tunnel_values.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tunnel_values::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more ASCII digits (leading zeros allowed, no sign) with a value of
// at most `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

// Strict dotted decimal: four fields of 1-3 digits, each at most 255, no
// leading zero in a field of more than one digit.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_bytes(std::string_view text);

// The RFC 4291 section 2.2 text forms, without brackets or zone index.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6_bytes(std::string_view text);

}  // namespace tunnel_values::detail
