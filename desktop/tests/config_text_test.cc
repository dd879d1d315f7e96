/*
 * Tests the pure text helpers that need no app or network: reading a value from INI-style
 * configuration text, turning a host name into a device name, turning a JSON id into text, and
 * deciding whether an account's balance is positive. Each test is a table of inputs with the exact
 * expected result.
 */
#include "config_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv {
namespace {

TEST(IniValue, ReadsTheWantedSectionAndKey) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  // Section names match without case and with blanks trimmed, keys without case; the first match
  // in the first matching section wins, # starts a comment, only the first = splits key from
  // value, and Unicode blanks are trimmed like ASCII ones.
  const Case cases[] = {
      {"[Interface]\nAddress=198.51.100.2/32 # ours\n", "interface", "Address", "198.51.100.2/32"},
      {"[INTERFACE]\naddress = a\n", "interface", "Address", "a"},
      {"[ interface ]\r\nAddress = b\r\n", "interface", "address", "b"},
      {"Address = before\n[Interface]\n", "interface", "Address", std::nullopt},
      {"[Peer]\nAddress = wrong section\n", "interface", "Address", std::nullopt},
      {"[Interface]\nAddress = first\nAddress = second\n[Interface]\nAddress = third\n", "interface", "Address",
       "first"},
      {"[Interface]\nPrivateKey = abc=\n", "interface", "PrivateKey", "abc="},
      {"[Interface]\nDNS =\n", "interface", "DNS", ""},
      {"[Interface]\n# Address = hidden\nAddress\nAddress = x;y\n", "interface", "Address", "x;y"},
      {"[Interface]\nKey = a = b\n", "interface", "key", "a = b"},
      {"[Interface]\n\xC2\xA0"
       "Address = 1\xE2\x80\x83\n",
       "interface", "Address", "1"},
      {"[Interface]\nAddress = 1\n[Peer]\nEndpoint=h:1", "peer", "Endpoint", "h:1"},
      {"", "interface", "Address", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini_value(c.text, c.section, c.key), c.expected) << c.text;
  }
}

TEST(DeviceName, CleansTheHostName) {
  struct Case {
    std::string hostname;
    std::string expected;
  };
  // Leading blanks and all control characters are dropped, the rest is cut to 22 characters and
  // put in parentheses after Linux; an empty result or invalid UTF-8 gives Linux alone, so 30
  // letters keep only the first 22.
  const Case cases[] = {
      {"  workstation-7\n", "Linux (workstation-7)"},
      {"ws\n7\n", "Linux (ws7)"},
      {"abcdefghijklmnopqrstuvwxyz0123", "Linux (abcdefghijklmnopqrstuv)"},
      {"", "Linux"},
      {" \n\t", "Linux"},
      {"\x01\x7f", "Linux"},
      {"a\xC2\x85"
       "b",
       "Linux (ab)"},  // U+0085 is a control character
      // 22 characters, not bytes.
      {"\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA"
       "\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA",
       "Linux (\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA"
       "\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8\xD9\x8A\xD8\xAA\xD8\xA8)"},
      {"bad\xFFutf8", "Linux"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_name(c.hostname), c.expected) << c.hostname;
}

TEST(IdText, TextsStayNumbersBecomeTheirJson) {
  // A JSON string gives its content unquoted; any other value gives its compact dump.
  EXPECT_EQ(id_text(nlohmann::json("17")), "17");
  EXPECT_EQ(id_text(nlohmann::json::parse("17")), "17");
  EXPECT_EQ(id_text(nlohmann::json::parse("{\"a\":[1]}")), "{\"a\":[1]}");
}

// The reader keeps the number kinds apart, which the rule relies on.
TEST(Balance, OnlyWholeNumbersWrittenAsSuchCount) {
  struct Case {
    const char* body;
    bool positive;
  };
  // Only a positive integer literal counts: zero, negatives, a fraction or exponent, a number past
  // the signed 64-bit maximum, a string, null, a missing key or a non-object are all refused.
  const Case cases[] = {
      {R"({"balance_bytes":1})", true},
      {R"({"balance_bytes":9223372036854775807})", true},
      {R"({"balance_bytes":9223372036854775808})", false},
      {R"({"balance_bytes":0})", false},
      {R"({"balance_bytes":-0})", false},
      {R"({"balance_bytes":-5})", false},
      {R"({"balance_bytes":1.0})", false},
      {R"({"balance_bytes":5e9})", false},
      {R"({"balance_bytes":1E2})", false},
      {R"({"balance_bytes":"100"})", false},
      {R"({"balance_bytes":null})", false},
      {R"({"other":1})", false},
      {R"([1])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(balance_positive(nlohmann::json::parse(c.body)), c.positive) << c.body;
  }
  // nlohmann parses 5e9 and 1.0 as floats although their values are whole, which is why they fail
  // above.
  EXPECT_TRUE(nlohmann::json::parse("5e9").is_number_float());
  EXPECT_TRUE(nlohmann::json::parse("1.0").is_number_float());
}

}  // namespace
}  // namespace kv
