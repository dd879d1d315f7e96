/*
 * Tests read_tunnel_config, the JSON reader that turns the configuration text into a TunnelConfig
 * without checking what the values mean. The accepting tests cover the object form in any key
 * order with unknown keys skipped, the eight-element array form, string escapes, and unknown
 * values nested to great depth. A parameterised test then checks, case by case, the exact text and
 * position of the first fault, in groups for syntax, record shape, field types, string escapes and
 * skipped values. The expected strings follow the reader's own wording and position counting, so
 * each must change together with it.
 */
#include "config_reader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace tunnel {
namespace {

// Compact and in the desktop program's key order; the values are not
// checked by the reader, so they can be short.
const std::string kValid = R"({"private_key":"PK","address":"10.66.0.2/16","dns":"10.66.0.1","mtu":1280,)"
                           R"("peer_public_key":"PPK","endpoint":"192.0.2.7:51820",)"
                           R"("allowed_ips":["0.0.0.0/0","::/0"],"keepalive":25})";

// Each field comes through as text or as a number; address keeps its "/16" because splitting it is
// left to validation.
TEST(ConfigReaderTest, ReadsTheDesktopProgramsObject) {
  const auto config = read_tunnel_config(kValid);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->private_key, "PK");
  EXPECT_EQ(config->address, "10.66.0.2/16");
  EXPECT_EQ(config->dns, "10.66.0.1");
  EXPECT_EQ(config->mtu, 1280u);
  EXPECT_EQ(config->peer_public_key, "PPK");
  EXPECT_EQ(config->endpoint, "192.0.2.7:51820");
  EXPECT_EQ(config->allowed_ips, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_EQ(config->keepalive, 25u);
}

// keepalive 4294 and mtu 4294967295 are accepted here although validation would refuse them: the
// reader checks only that each number fits its integer type. An unknown key may repeat, while a
// known one may not, as the duplicate-field cases below show.
TEST(ConfigReaderTest, AcceptsAnyKeyOrderUnknownKeysAndEscapes) {
  // Unknown keys (one of them twice, one holding a lone surrogate, which only
  // a kept string must not have), a key spelled with an escape, no dns, and
  // white space everywhere it may stand.
  const std::string text =
      "\r\n{ \"keepalive\" : 4294,\n"
      "  \"note\": {\"a\": [1, -2.5e-3, true, false, null, {}, []], \"b\": \"\\uD800\"},\n"
      "  \"note\": \"again\",\n"
      "  \"allowed_ips\": [ \"10.0.0.0/8\" ],\n"
      "  \"endpoint\": \"[2001:db8::1]:51820\", \"peer_public_key\": \"x\\ty\",\n"
      "  \"mt\\u0075\": 4294967295, \"address\": \"a\\\\b\\/c\",\n"
      "  \"private_key\": \"\\u00e9\\ud83d\\ude00\\n\" }\t\n";
  const auto config = read_tunnel_config(text);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->keepalive, 4294u);
  EXPECT_EQ(config->mtu, 4294967295u);
  EXPECT_EQ(config->dns, std::nullopt);
  EXPECT_EQ(config->peer_public_key, "x\ty");
  EXPECT_EQ(config->address, "a\\b/c");
  EXPECT_EQ(config->private_key, "\xc3\xa9\xf0\x9f\x98\x80\n");
}

// The array form gives fields by position in the order private_key, address, dns, mtu,
// peer_public_key, endpoint, allowed_ips, keepalive. A null in the third place leaves dns empty.
TEST(ConfigReaderTest, ReadsTheArrayFormAndNullDns) {
  const auto config = read_tunnel_config(R"(["PK","10.66.0.2",null,1300,"PPK","192.0.2.7:1",["::/0"],0])");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->address, "10.66.0.2");
  EXPECT_EQ(config->dns, std::nullopt);
  EXPECT_EQ(config->mtu, 1300u);
  EXPECT_EQ(config->endpoint, "192.0.2.7:1");
  EXPECT_EQ(config->keepalive, 0u);
}

// pop_back removes the closing brace so that one more member can be appended. Thirty thousand
// nested brackets under an unknown key must be skipped without an error, so the skipper has to
// accept at least this depth.
TEST(ConfigReaderTest, SkipsAnUnknownValueOfAnyDepth) {
  std::string text = kValid;
  text.pop_back();
  text += R"(,"note":)" + std::string(30000, '[') + std::string(30000, ']') + "}";
  const auto config = read_tunnel_config(text);
  EXPECT_TRUE(config.ok()) << config.error();
}

struct FaultCase {
  std::string input;
  std::string message;
};

// Names a case in test listings by its message, reduced to characters that
// survive every test runner's name handling.
void PrintTo(const FaultCase& c, std::ostream* os) {
  std::string name;
  for (char ch : c.message.substr(0, 60)) {
    // The cast to unsigned char is needed because isalnum is undefined for negative char values,
    // which any byte above 0x7F would produce. Every character that is not alphanumeric becomes
    // "_", so two cases can print alike.
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  *os << name;
}

class ConfigReaderFaultTest : public testing::TestWithParam<FaultCase> {};

// Only the first fault is reported, with the line and column where the reader stopped.
TEST_P(ConfigReaderFaultTest, ReportsTheFirstFaultAndItsPosition) {
  const auto config = read_tunnel_config(GetParam().input);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), GetParam().message);
}

// Removes the first occurrence of member. The member must be present; otherwise find returns npos
// and erase throws.
std::string without(const std::string& text, const std::string& member) {
  std::string out = text;
  out.erase(out.find(member), member.size());
  return out;
}

// For one-line text whose fault is found at its last character, the column equals the text's
// length; kValid plus " x" is reported at its full length.
std::string at_end(const std::string& description, const std::string& text) {
  return description + " at line 1 column " + std::to_string(text.size());
}

// A missing field shows only at the closing brace, so the fault is placed at the end of the text.
const std::string kNoMtu = without(kValid, R"("mtu":1280,)");
// With both address and mtu missing, address is named, because fields are checked in the order
// address comes before mtu.
const std::string kNoAddressNoMtu = without(kNoMtu, R"("address":"10.66.0.2/16",)");

INSTANTIATE_TEST_SUITE_P(Syntax, ConfigReaderFaultTest,
                         testing::Values(FaultCase{"", "EOF while parsing a value at line 1 column 0"},
                                         FaultCase{" \n\t", "EOF while parsing a value at line 2 column 1"},
                                         FaultCase{"x", "expected value at line 1 column 1"},
                                         FaultCase{"{", "EOF while parsing an object at line 1 column 1"},
                                         FaultCase{"[", "EOF while parsing a list at line 1 column 1"},
                                         FaultCase{"{,}", "key must be a string at line 1 column 2"},
                                         FaultCase{"{1:2}", "key must be a string at line 1 column 2"},
                                         FaultCase{R"({"mtu")", "EOF while parsing an object at line 1 column 6"},
                                         FaultCase{R"({"mtu" 1})", "expected `:` at line 1 column 8"},
                                         FaultCase{R"({"mtu":)", "EOF while parsing a value at line 1 column 7"},
                                         FaultCase{R"({"mtu":1 "a":2})", "expected `,` or `}` at line 1 column 10"},
                                         FaultCase{R"({"mtu":1,})", "trailing comma at line 1 column 10"},
                                         FaultCase{R"({"mtu":1,)", "EOF while parsing a value at line 1 column 9"},
                                         FaultCase{kValid + " x", at_end("trailing characters", kValid + " x")},
                                         FaultCase{kValid + "\n}", "trailing characters at line 2 column 1"}));

// The top-level value must be an object or an array of exactly eight elements. Other values are
// named with their type and value at their last character. An empty object names private_key, the
// first field. An array that is too short is reported by its count, and a ninth element as
// trailing characters. A number where the optional dns string stands is refused as a type.
INSTANTIATE_TEST_SUITE_P(
    Record, ConfigReaderFaultTest,
    testing::Values(FaultCase{"null", "invalid type: null, expected struct TunnelConfig at line 1 column 4"},
                    FaultCase{"true", "invalid type: boolean `true`, expected struct TunnelConfig at line 1 column 4"},
                    FaultCase{R"("x")", R"(invalid type: string "x", expected struct TunnelConfig at line 1 column 3)"},
                    FaultCase{"-5", "invalid type: integer `-5`, expected struct TunnelConfig at line 1 column 2"},
                    FaultCase{"{}", "missing field `private_key` at line 1 column 2"},
                    FaultCase{kNoMtu, at_end("missing field `mtu`", kNoMtu)},
                    FaultCase{kNoAddressNoMtu, at_end("missing field `address`", kNoAddressNoMtu)},
                    FaultCase{"{\n  \"private_key\": \"PK\"\n}", "missing field `address` at line 3 column 1"},
                    // A repeated key is refused before its value is read, even when the
                    // two values are equal or the second would be refused itself.
                    FaultCase{R"({"mtu":1,"mtu":1})", "duplicate field `mtu` at line 1 column 14"},
                    FaultCase{R"({"mtu":1,"mtu":"x"})", "duplicate field `mtu` at line 1 column 14"},
                    FaultCase{R"({"dns":null,"dns" :"x"})", "duplicate field `dns` at line 1 column 18"},
                    FaultCase{R"({"mtu":1,"mtu"})", "duplicate field `mtu` at line 1 column 15"},
                    FaultCase{"[]",
                              "invalid length 0, expected struct TunnelConfig with 8 elements at line 1 column 2"},
                    FaultCase{R"(["a","b",null,1,"c","d",[]])",
                              "invalid length 7, expected struct TunnelConfig with 8 elements at line 1 column 27"},
                    FaultCase{R"(["a","b",null,1,"c","d",[],2,3])", "trailing characters at line 1 column 30"},
                    FaultCase{R"(["a","b",null,1,"c","d",[],2,])", "trailing comma at line 1 column 30"},
                    FaultCase{R"(["a","b",5,1,"c","d",[],2])",
                              "invalid type: integer `5`, expected a string at line 1 column 10"}));

// Numbers keep their JSON kind. Anything with a fraction or exponent, minus zero, or an integer
// beyond 64 bits, such as 18446744073709551616, is a floating point and is refused as a type. An
// integer outside the field's range, for example keepalive 65536 past the u16 maximum, is refused
// as a value. 1e400 is out of range even as a double. Leading zeros, a bare "." or "e" and a lone
// minus are syntax faults. An array is refused at its opening bracket, column 7, before it is
// read.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConfigReaderFaultTest,
    testing::Values(
        FaultCase{R"({"mtu":"1280"})", R"(invalid type: string "1280", expected u32 at line 1 column 13)"},
        FaultCase{R"({"mtu":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
        FaultCase{R"({"mtu":1280.5})", "invalid type: floating point `1280.5`, expected u32 at line 1 column 13"},
        FaultCase{R"({"mtu":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        FaultCase{R"({"keepalive":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 18"},
        FaultCase{R"({"mtu":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 9"},
        FaultCase{R"({"mtu":5e9})", "invalid type: floating point `5000000000.0`, expected u32 at line 1 column 10"},
        FaultCase{R"({"mtu":0.00001})", "invalid type: floating point `0.00001`, expected u32 at line 1 column 14"},
        FaultCase{R"({"mtu":1.5E-7})", "invalid type: floating point `1.5e-7`, expected u32 at line 1 column 13"},
        FaultCase{R"({"mtu":18446744073709551616})",
                  "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 "
                  "column 27"},
        FaultCase{R"({"mtu":-9223372036854775808})",
                  "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 27"},
        FaultCase{R"({"mtu":1e400})", "number out of range at line 1 column 12"},
        FaultCase{R"({"mtu":01})", "invalid number at line 1 column 9"},
        FaultCase{R"({"mtu":1.})", "invalid number at line 1 column 10"},
        FaultCase{R"({"mtu":1e})", "invalid number at line 1 column 10"},
        FaultCase{R"({"mtu":-})", "invalid number at line 1 column 9"},
        FaultCase{R"({"mtu":true})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
        FaultCase{R"({"mtu":[1]})", "invalid type: sequence, expected u32 at line 1 column 7"},
        FaultCase{R"({"mtu":nul})", "expected ident at line 1 column 11"},
        FaultCase{R"({"mtu":"a\u0001\"\\b\u00e9"})", R"(invalid type: string "a\u{1}\"\\b)"
                                                     "\xc3\xa9"
                                                     R"(", expected u32 at line 1 column 27)"},
        FaultCase{R"({"address":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        FaultCase{R"({"dns":{}})", "invalid type: map, expected a string at line 1 column 7"},
        FaultCase{R"({"dns":nul})", "expected ident at line 1 column 11"},
        FaultCase{R"({"allowed_ips":5})", "invalid type: integer `5`, expected a sequence at line 1 column 16"},
        FaultCase{R"({"allowed_ips":"0.0.0.0/0"})",
                  R"(invalid type: string "0.0.0.0/0", expected a sequence at line 1 column 26)"},
        FaultCase{R"({"allowed_ips":[1]})", "invalid type: integer `1`, expected a string at line 1 column 17"},
        FaultCase{R"({"allowed_ips":["a",]})", "trailing comma at line 1 column 21"},
        FaultCase{R"({"allowed_ips":["a" "b"]})", "expected `,` or `]` at line 1 column 21"},
        FaultCase{R"({"allowed_ips":["a")", "EOF while parsing a list at line 1 column 19"}));

// Common text of every control-character fault; each case adds its own position.
const std::string kControl = "control character (\\u0000-\\u001F) found while parsing a string";

INSTANTIATE_TEST_SUITE_P(
    Strings, ConfigReaderFaultTest,
    testing::Values(FaultCase{"{\"address\":\"a\tb\"}", kControl + " at line 1 column 14"},
                    // In a skipped string the control byte is reported before it is read.
                    FaultCase{"{\"note\":\"a\tb\"}", kControl + " at line 1 column 10"},
                    FaultCase{"{\"a\nb\":1}", kControl + " at line 2 column 0"},
                    FaultCase{R"({"address":"\x"})", "invalid escape at line 1 column 14"},
                    // All four hex characters are read before a bad one is reported.
                    FaultCase{R"({"address":"\uZZZZ"})", "invalid escape at line 1 column 18"},
                    FaultCase{R"({"address":"\u00Z1"})", "invalid escape at line 1 column 18"},
                    FaultCase{R"({"note":"\u12Z4"})", "invalid escape at line 1 column 15"},
                    FaultCase{R"({"address":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 18"},
                    FaultCase{R"({"address":"\uD800x"})", "unexpected end of hex escape at line 1 column 19"},
                    FaultCase{R"({"address":"\uD800\u0041"})",
                              "lone leading surrogate in hex escape at line 1 column 24"},
                    FaultCase{R"({"address":"\u12)", "EOF while parsing a string at line 1 column 16"},
                    FaultCase{R"({"address":"abc)", "EOF while parsing a string at line 1 column 15"}));

// Unknown values are skipped but still parsed in full, so their syntax faults are reported just as
// they are in kept values.
INSTANTIATE_TEST_SUITE_P(SkippedValues, ConfigReaderFaultTest,
                         testing::Values(FaultCase{R"({"note":[1,]})", "expected value at line 1 column 12"},
                                         FaultCase{R"({"note":[1 2]})", "expected `,` or `]` at line 1 column 12"},
                                         FaultCase{R"({"note":{"a" 1}})", "expected `:` at line 1 column 14"},
                                         FaultCase{R"({"note":{"a":1,}})", "key must be a string at line 1 column 16"},
                                         FaultCase{R"({"note":[[[)", "EOF while parsing a list at line 1 column 11"},
                                         FaultCase{R"({"note":01})", "invalid number at line 1 column 10"},
                                         FaultCase{R"({"note":1.5e})", "invalid number at line 1 column 13"},
                                         FaultCase{R"({"note":tru})", "expected ident at line 1 column 12"}));

}  // namespace
}  // namespace tunnel
