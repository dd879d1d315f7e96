// Trimming by the Unicode White_Space property on UTF-8 text. The text may
// hold invalid UTF-8; such bytes are simply not white space. Every encoded
// white-space character starts with an ASCII byte or a lead byte, never with
// a continuation byte, so matching encodings at either end gives the same
// answer as decoding the text from its start.

#include <array>

#include "tunnel_values/tunnel_values.h"

namespace tunnel_values {
namespace {

constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09", "\x0a", "\x0b", "\x0c", "\x0d", "\x20",
    "\xc2\x85",       // U+0085 next line
    "\xc2\xa0",       // U+00A0 no-break space
    "\xe1\x9a\x80",   // U+1680 ogham space mark
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
    "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
    "\xe2\x80\x8a",   // U+2000 to U+200A
    "\xe2\x80\xa8",   // U+2028 line separator
    "\xe2\x80\xa9",   // U+2029 paragraph separator
    "\xe2\x80\xaf",   // U+202F narrow no-break space
    "\xe2\x81\x9f",   // U+205F medium mathematical space
    "\xe3\x80\x80",   // U+3000 ideographic space
};

std::size_t leading_space(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tunnel_values
