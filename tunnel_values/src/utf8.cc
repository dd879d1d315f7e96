/*
 * Decodes UTF-8 one code point at a time, refusing overlong forms, surrogates and values past
 * U+10FFFF. valid_utf8 and lossy_utf8 are built on that decoder, and append_utf8 encodes in the
 * opposite direction. The callers walk the text through next_code_point, which moves their shared
 * index past each thing it reads.
 */
#include "tunnel_values/unicode.h"

namespace tunnel_values {

// Requires i < s.size(). A bad lead byte is consumed. At a bad continuation the function stops on
// that byte without consuming it, so the next call starts there.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t need;
  char32_t cp;
  // Only the first continuation byte gets the narrowed range; the loop resets it to 0x80..0xBF
  // after that byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    ++i;
    return kNotUtf8;
  }
  ++i;
  for (std::size_t k = 0; k < need; ++k) {
    if (i >= s.size() || b(i) < lo || b(i) > hi) return kNotUtf8;
    cp = (cp << 6) | (b(i) & 0x3F);
    lo = 0x80;
    hi = 0xBF;
    ++i;
  }
  return cp;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (next_code_point(text, i) == kNotUtf8) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    // A truncated sequence becomes one kReplacement. The byte that broke it is read again on the
    // next pass, so a following ASCII byte is kept.
    if (next_code_point(bytes, i) == kNotUtf8) {
      text.append(kReplacement);
    } else {
      text.append(bytes.substr(start, i - start));
    }
  }
  return text;
}

// Picks the one- to four-byte form from the value's range, with the payload bits split six per
// continuation byte.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tunnel_values
