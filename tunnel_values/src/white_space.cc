// White space by the Unicode White_Space property on UTF-8 text. The text may
// hold invalid UTF-8; such bytes are simply not white space. Every
// white-space character is encoded in one to three bytes that start with an
// ASCII byte or a lead byte, never with a continuation byte, so reading one
// character at either end gives the same answer as decoding the text from
// its start.

#include "tunnel_values/unicode.h"

namespace tunnel_values {
namespace {

// The length of the white-space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t i = 0;
  return is_white_space(next_code_point(text, i)) ? i : 0;
}

// The length of the white-space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    const std::string_view tail = text.substr(text.size() - n);
    std::size_t i = 0;
    if (is_white_space(next_code_point(tail, i)) && i == n) return n;
  }
  return 0;
}

}  // namespace

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = leading_space(text.substr(i))) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

}  // namespace tunnel_values
