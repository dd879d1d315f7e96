#pragma once

// UTF-8 read and written one code point at a time, and the Unicode
// White_Space characters: the one reading of text that both programs share.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel_values {

// What next_code_point gives for a sequence that is no UTF-8.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// The code point that starts at `i` (which must lie inside `text`), with `i`
// moved past it. For an invalid sequence (overlong forms, surrogates, values
// above U+10FFFF, cut-off sequences included) kNotUtf8, with `i` moved past
// the maximal ill-formed subpart.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& i);

// True when the whole of `text` is well-formed UTF-8 in the sense of
// next_code_point.
[[nodiscard]] bool valid_utf8(std::string_view text);

// Bytes as UTF-8 with every invalid sequence (each maximal invalid subpart)
// replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t cp);

// Removes white-space characters (UTF-8 encoded) at both ends. The text may
// hold invalid UTF-8; such bytes are simply not white space.
[[nodiscard]] std::string_view trim(std::string_view text);

// The pieces of `text` between runs of white space; none are empty.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

// The value of an ASCII hexadecimal digit of either case, or -1.
[[nodiscard]] constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tunnel_values
