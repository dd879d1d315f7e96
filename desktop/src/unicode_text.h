#pragma once

// UTF-8 read one code point at a time, the classes of characters that the
// core's checks of outside text refuse or trim, and ASCII case.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// What next_code_point gives for a sequence that is no UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code point that starts at `i` (which must lie inside `text`), with `i`
// moved past it. For an invalid sequence (overlong forms, surrogates, values
// above U+10FFFF, cut-off sequences included) kNotUtf8, with `i` moved past
// the maximal ill-formed subpart.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& i);

// True when the whole of `text` is UTF-8 in the sense of next_code_point.
[[nodiscard]] bool valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t cp);

// The control characters: C0, DEL and C1.
[[nodiscard]] bool is_control(char32_t cp);

[[nodiscard]] char ascii_lower(char c);
// Equal when "A" to "Z" count as "a" to "z"; other bytes compare as they are.
[[nodiscard]] bool equal_ascii_case(std::string_view a, std::string_view b);

}  // namespace kv
