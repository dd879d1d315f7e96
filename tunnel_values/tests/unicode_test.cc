#include "tunnel_values/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace tunnel_values {
namespace {

TEST(LossyUtf8Test, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xF0\x90\x80", r},  // cut-off 4-byte sequence: one
      {"\xE2\x82"
       "b",
       r + "b"},                            // cut-off 3-byte sequence: one
      {"\xC0\x80", r + r},                  // overlong lead: each byte
      {"\xE0\x80\x80", r + r + r},          // overlong 3-byte: each byte
      {"\xED\xA0\x80", r + r + r},          // surrogate: each byte
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF: each byte
      {"\xF5\x80", r + r},
      {"\x80\x80", r + r},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    EXPECT_EQ(valid_utf8(c.bytes), c.bytes == c.text);
  }
}

}  // namespace
}  // namespace tunnel_values
