#pragma once

// The classes of characters that the core's checks of outside text refuse,
// and ASCII case. UTF-8 and white space are read as tunnel_values reads them.

#include <string_view>

#include "tunnel_values/unicode.h"

namespace kv {

using tunnel_values::append_utf8;
using tunnel_values::is_white_space;
using tunnel_values::kNotUtf8;
using tunnel_values::next_code_point;
using tunnel_values::valid_utf8;

// The control characters: C0, DEL and C1.
[[nodiscard]] bool is_control(char32_t cp);

[[nodiscard]] char ascii_lower(char c);
// Equal when "A" to "Z" count as "a" to "z"; other bytes compare as they are.
[[nodiscard]] bool equal_ascii_case(std::string_view a, std::string_view b);

}  // namespace kv
