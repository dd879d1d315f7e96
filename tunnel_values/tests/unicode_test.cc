#include "tunnel_values/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// Each length of the encoding at both of its ends, read back by the reader.
TEST(AppendUtf8Test, WritesEachLengthAtBothEnds) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "a";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, "a" + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    std::size_t i = 1;
    EXPECT_EQ(next_code_point(out, i), c.cp);
    EXPECT_EQ(i, out.size());
  }
}

TEST(SplitWhiteSpaceTest, KeepsEveryPieceBetweenRuns) {
  struct Case {
    std::string text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\xE3\x80\x80 ", {}},
      {"one", {"one"}},
      {"nameserver 192.0.2.1", {"nameserver", "192.0.2.1"}},
      {"  a\xC2\xA0\xC2\xA0"
       "b\tc\n",
       {"a", "b", "c"}},                            // U+00A0 twice
      {"a\xE2\x80\x8B b", {"a\xE2\x80\x8B", "b"}},  // U+200B is no white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_white_space(c.text), c.pieces) << c.text;
  }
}

}  // namespace
}  // namespace tunnel_values
