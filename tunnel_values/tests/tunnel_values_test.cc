/*
 * Table-driven tests for the tunnel_values parsers and writers. They cover trim, parse_ip and
 * address_text with round trips, parse_prefix with host-bit clearing and exact failure messages,
 * and parse_key's canonical base64 rule. parse_dns, parse_endpoint and megabyte-long hostile
 * inputs are tested too. The input of each case is streamed into its failure message so a failing
 * row can be found.
 */
#include "tunnel_values/tunnel_values.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tunnel_values {
namespace {

using namespace std::string_literals;

// A canonical key: base64 of the bytes 0 to 31.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// Builds an IPv6 address from up to eight 16-bit groups, high byte first. Groups fill from the
// front, and the cases rely on the bytes not given comparing as zero, so v6({1}) stands for "1::".
IpAddress v6(std::initializer_list<unsigned> groups) {
  IpAddress out;
  out.family = Family::kV6;
  std::size_t i = 0;
  for (unsigned g : groups) {
    out.bytes[i++] = static_cast<std::uint8_t>(g >> 8);
    out.bytes[i++] = static_cast<std::uint8_t>(g);
  }
  return out;
}

// Sets only the first four bytes and leaves family as default-constructed. The cases compare the
// result with parsed IPv4 addresses, so they rely on that default matching.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress out;
  out.bytes[0] = a;
  out.bytes[1] = b;
  out.bytes[2] = c;
  out.bytes[3] = d;
  return out;
}

// ---- trim ----

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  // clang-format off
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xc2\x85" "a" "\xc2\xa0", "a"},               // U+0085, U+00A0
      {"\xe1\x9a\x80" "a" "\xe3\x80\x80", "a"},       // U+1680, U+3000
      {"\xe2\x80\x80\xe2\x80\x85\xe2\x80\x8a" "a", "a"},  // U+2000, U+2005, U+200A
      {"a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f", "a"},  // U+2028 U+2029 U+202F U+205F
      {" a b ", "a b"},
      {" \t\xe3\x80\x80 ", ""},
      {"", ""},
      // Not White_Space: zero-width space, Mongolian vowel separator, BOM, NUL.
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},
      {"a\xe1\xa0\x8e", "a\xe1\xa0\x8e"},
      {"\xef\xbb\xbf" "a", "\xef\xbb\xbf" "a"},
      {"\0a\0"s, "\0a\0"s},
      // Invalid UTF-8 is kept as it is: truncated sequences, stray bytes.
      {" \xe2\x80 ", "\xe2\x80"},
      {"\xc2 \xff", "\xc2 \xff"},
      {"\x80\xe2\x80\x80", "\x80"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // trim returns a view into c.in; the comparison is by content, and invalid bytes at either end
    // must survive.
    EXPECT_EQ(trim(c.in), c.out) << "input: " << c.in;
  }
}

// ---- parse_ip and address_text ----

TEST(ParseIp, AcceptsStrictForms) {
  // Each accepted text must give exactly the bytes of want. In the embedded dotted-quad cases, the
  // last two groups come from the IPv4 part.
  struct Case {
    std::string in;
    IpAddress want;
  } cases[] = {
      {"0.0.0.0", v4(0, 0, 0, 0)},
      {"255.255.255.255", v4(255, 255, 255, 255)},
      {"192.0.2.7", v4(192, 0, 2, 7)},
      {"::", v6({})},
      {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", v6({1})},
      {"ABCD:ef01::", v6({0xabcd, 0xef01})},
      {"1:2:3:4:5:6:7:8", v6({1, 2, 3, 4, 5, 6, 7, 8})},
      {"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
      {"::2:3:4:5:6:7:8", v6({0, 2, 3, 4, 5, 6, 7, 8})},
      {"0001:0db8::0000:1", v6({1, 0xdb8, 0, 0, 0, 0, 0, 1})},
      {"::ffff:192.0.2.7", v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x207})},
      {"::192.0.2.7", v6({0, 0, 0, 0, 0, 0, 0xc000, 0x207})},
      {"1:2:3:4:5:6:192.0.2.7", v6({1, 2, 3, 4, 5, 6, 0xc000, 0x207})},
      {"1::6:192.0.2.7", v6({1, 0, 0, 0, 0, 6, 0xc000, 0x207})},
  };
  for (const auto& c : cases) {
    // parse_ip gets the text untrimmed, which is why blanks around an address appear among the
    // refused texts below.
    auto got = parse_ip(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseIp, RefusesOtherTexts) {
  // clang-format off
  const std::string cases[] = {
      "",
      // IPv4: wrong field count, leading zeros, long fields, range, signs,
      // the short and hexadecimal forms some libraries accept.
      "1.2.3", "1.2.3.4.5", "1..2.3", ".1.2.3", "1.2.3.", "010.0.0.1", "10.0.0.01",
      "00.0.0.0", "1234.1.1.1", "4294967297.0.0.0", "0001.1.1.1", "256.1.1.1", "1.2.3.256", "+1.2.3.4",
      "1.2.3.-4", "127.1", "0x7f.0.0.1", "2130706433",
      // IPv6: colons and "::".
      ":", ":::", "::::", "1:::2", "1::2::3", "::1::", ":1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:",
      ":1::", "1::2:", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2:3:4:5:6:7:8",
      "::1:2:3:4:5:6:7:8",
      // IPv6 groups.
      "12345::", "::12345", "1:2:3:4:5:6:7:00000", "::g", "fe80::-1", "::+1",
      // Embedded IPv4: only last, only in place of two groups, strict.
      "1.2.3.4::", "1.2.3.4::1", "::1.2.3", "::1.2.3.04", "::256.1.1.1", "::1.2.3.4:1",
      "1:2:3:4:5:6:7:1.2.3.4", "1::2:3:4:5:6:1.2.3.4", "::1.2.3.4.5", "::ffff:1.2.3.4/",
      // Brackets, zones, blanks, host names, hostile bytes.
      "[::1]", "fe80::1%2", "fe80::1%eth0", " ::1", "::1 ", "1 ::", "1.2.3.4 ", "1.2. 3.4",
      "localhost", "1.2.3.4\0"s, "::1\0"s, "\0"s, "::\xff", "1.2.3.\xc2\xb9",
  };
  // clang-format on
  for (const auto& c : cases) {
    // Only refusal is checked here; parse_ip gives no reason.
    EXPECT_FALSE(parse_ip(c).has_value()) << "accepted: " << c;
  }
}

// Each case is checked both ways: the written text must match exactly, and parsing it back must
// give the same address, which keeps writer and parser in step.
TEST(AddressText, WritesRfc5952Form) {
  struct Case {
    IpAddress in;
    std::string want;
  } cases[] = {
      {v4(0, 0, 0, 0), "0.0.0.0"},
      {v4(10, 66, 0, 1), "10.66.0.1"},
      {v6({}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0xfd00}), "fd00::"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {v6({0xABCD, 0x00ef, 1, 2, 3, 4, 5, 6}), "abcd:ef:1:2:3:4:5:6"},
      // Longest run wins, wherever it is.
      {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      // Equally long runs: the first one.
      {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      // A single zero group is never compressed.
      {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {v6({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0"},
      {v6({1, 2, 3, 4, 5, 6, 0, 0}), "1:2:3:4:5:6::"},
      {v6({0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff}), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      // IPv4-mapped addresses end in dotted decimal; nothing else does.
      {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x207}), "::ffff:192.0.2.7"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0"},
      {v6({0, 0, 0, 0, 0, 0, 0xc000, 0x207}), "::c000:207"},
      {v6({0, 0, 0, 0, 0, 0xfffe, 0xc000, 0x207}), "::fffe:c000:207"},
      {v6({0, 0, 0, 0, 0, 0x00ff, 0xc000, 0x207}), "::ff:c000:207"},
      {v6({1, 0, 0, 0, 0, 0xffff, 0xc000, 0x207}), "1::ffff:c000:207"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(address_text(c.in), c.want);
    auto back = parse_ip(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.in) << c.want;
  }
}

// ---- parse_prefix ----

TEST(ParsePrefix, ParsesAndClearsHostBits) {
  // text is the expected prefix_text output after host bits are cleared, so the cleared address is
  // checked as a string.
  struct Case {
    std::string in, text;
    unsigned len;
  } cases[] = {
      {"10.1.2.3/24", "10.1.2.0/24", 24},
      {"10.1.2.3", "10.1.2.3/32", 32},
      {"fd00::1/64", "fd00::/64", 64},
      {"fd00::1", "fd00::1/128", 128},
      {" 10.0.0.0/8\n", "10.0.0.0/8", 8},
      {"\xe3\x80\x80\t10.0.0.0/8\xc2\xa0", "10.0.0.0/8", 8},
      {"0.0.0.0/0", "0.0.0.0/0", 0},
      {"::/0", "::/0", 0},
      {"10.9.8.7/0", "0.0.0.0/0", 0},
      {"ffff::1/0", "::/0", 0},
      {"10.0.0.1/+24", "10.0.0.0/24", 24},
      {"10.0.0.1/024", "10.0.0.0/24", 24},
      {"10.0.0.1/+0000000000000000000000024", "10.0.0.0/24", 24},
      {"fd00::/128", "fd00::/128", 128},
      // Lengths that end inside a byte.
      {"10.1.3.255/23", "10.1.2.0/23", 23},
      {"255.255.255.255/1", "128.0.0.0/1", 1},
      {"255.255.255.255/31", "255.255.255.254/31", 31},
      {"fd00::ffff/113", "fd00::8000/113", 113},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/127", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127", 127},
      {"::ffff:10.0.0.1/128", "::ffff:10.0.0.1/128", 128},
  };
  // Worked example from the table: fd00::ffff/113 keeps one bit of byte 14, so 0xff becomes 0x80
  // and byte 15 is zeroed, written as fd00::8000.
  for (const auto& c : cases) {
    auto got = parse_prefix(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error();
    EXPECT_EQ(got->prefix_len, c.len) << c.in;
    EXPECT_EQ(prefix_text(*got), c.text) << c.in;
  }
}

// The mapped case stays IPv6 and is not turned into IPv4. The /9 case keeps one bit of the second
// byte, so 255 becomes 128 and the last two bytes become 0.
TEST(ParsePrefix, KeepsFamilyAndZeroesUnusedBytes) {
  auto mapped = parse_prefix("::ffff:10.0.0.1/128");
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(mapped->address, v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}));

  auto plain = parse_prefix("10.255.255.255/9");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->address, v4(10, 128, 0, 0));
}

// Inner blanks are not trimmed, so they appear in the quoted slice, as in "bad prefix  24" with
// its doubled space.
TEST(ParsePrefix, RefusesWithExactMessageInCheckOrder) {
  struct Case {
    std::string in, message;
  } cases[] = {
      {"10.0.0.1 /24", "bad address 10.0.0.1 "},
      {"10.0.0.1/ 24", "bad prefix  24"},
      {"10.0.0.1/24 8", "bad prefix 24 8"},
      {"10.0.0.1/-1", "bad prefix -1"},
      {"10.0.0.1/", "bad prefix "},
      {"10.0.0.1/+", "bad prefix +"},
      {"10.0.0.1/++24", "bad prefix ++24"},
      {"10.0.0.1/0x18", "bad prefix 0x18"},
      {"10.0.0.1/24/8", "bad prefix 24/8"},
      {"10.0.0.1/256", "bad prefix 256"},
      {"10.0.0.1/99999999999999999999999999", "bad prefix 99999999999999999999999999"},
      {"10.0.0.1/33", "prefix /33 too long"},
      {"10.0.0.1/+033", "prefix /33 too long"},
      {"fd00::/129", "prefix /129 too long"},
      {"fd00::/255", "prefix /255 too long"},
      {"", "bad address "},
      {"   ", "bad address "},
      {"/24", "bad address "},
      {"x/y", "bad address x"},
      {"x/999", "bad address x"},
      {"10.0.0.01/24", "bad address 10.0.0.01"},
      {"[fd00::1]/64", "bad address [fd00::1]"},
      {"fe80::1%2/64", "bad address fe80::1%2"},
      // Hostile bytes go into the message as they are.
      {"10.0.0.1\0/24"s, "bad address 10.0.0.1\0"s},
      {"\xff\xfe/24", "bad address \xff\xfe"},
      {"10.0.0.1/2\0"s, "bad prefix 2\0"s},
  };
  for (const auto& c : cases) {
    auto got = parse_prefix(c.in);
    ASSERT_FALSE(got.ok()) << "accepted: " << c.in;
    // Messages quote the offending slice byte for byte, embedded NUL included, so the comparison
    // is between full std::string values.
    EXPECT_EQ(got.error(), c.message) << c.in;
  }
}

// Empty input succeeds with no prefixes, duplicates and order are kept, and the first failing
// entry decides the message even when later entries would fail too.
TEST(ParsePrefixes, KeepsOrderAndStopsAtFirstFailure) {
  auto none = parse_prefixes({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto list = parse_prefixes({"0.0.0.0/0", "::/0", "10.1.2.3/8", "0.0.0.0/0"});
  ASSERT_TRUE(list.ok());
  std::vector<std::string> texts;
  for (const auto& p : *list) texts.push_back(prefix_text(p));
  EXPECT_EQ(texts, (std::vector<std::string>{"0.0.0.0/0", "::/0", "10.0.0.0/8", "0.0.0.0/0"}));

  auto bad = parse_prefixes({"10.0.0.0/8", "bad", "also bad"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "bad address bad");

  auto later = parse_prefixes({"10.0.0.0/8", "10.0.0.0/40", "bad"});
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "prefix /40 too long");
}

// ---- parse_key ----

TEST(ParseKey, DecodesCanonicalTextAroundWhiteSpace) {
  // want holds the bytes 0 to 31, the value kKey encodes.
  Key want{};
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::uint8_t>(i);
  for (const std::string& text :
       {kKey, "  " + kKey + "\t", kKey + "\n", kKey + "\r\n", "\xc2\xa0" + kKey + "\xe2\x80\xa8"}) {
    auto got = parse_key(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error();
    EXPECT_EQ(*got, want);
  }

  Key ones{};
  ones.fill(0xff);
  // Forty-two "/" are all one bits. The final "8" is 60, whose two low bits are the unused ones
  // and are zero, so every byte decodes to 0xff.
  auto got = parse_key("//////////////////////////////////////////8=");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, ones);
}

TEST(ParseKey, RefusesNonCanonicalBase64) {
  // Copies kKey with the one character at pos replaced. The replacement may be longer or shorter
  // than one byte, which changes the text's length.
  auto with = [](std::size_t pos, std::string_view replacement) {
    std::string text = kKey;
    text.replace(pos, 1, replacement);
    return text;
  };
  const std::string cases[] = {
      kKey.substr(0, 43),         // padding missing
      kKey + "=",                 // padding beyond the group
      kKey + "====",              // a whole group of padding
      kKey.substr(0, 42) + "==",  // padding where a symbol belongs
      with(20, "\n"),
      with(20, "\r\n"),  // line breaks inside
      with(20, " "),
      with(20, "-"),
      with(20, "_"),
      with(20, "="),
      with(42, "9"),
      with(42, "B"),  // unused low bits set
      with(0, "\0"s),
      with(10, "\xff"),
      with(10, "\xc3\xa9"),
      kKey + "AAAA",  // "=" before the end
      "=",
      "====",
      "A===",
      "AB=A",
  };
  // These fail a format check before the length is looked at, so the message is "bad key" even
  // where the length would also be wrong.
  for (const auto& text : cases) {
    auto got = parse_key(text);
    ASSERT_FALSE(got.ok()) << "accepted: " << text;
    EXPECT_EQ(got.error(), "bad key") << text;
  }
}

// These texts pass every format check but decode to a length other than 32. Whitespace-only text
// trims to empty and decodes to 0 bytes.
TEST(ParseKey, RefusesWrongLength) {
  const std::string cases[] = {
      "",
      " \n\t",
      "AAECAwQFBgcICQoLDA0ODw==",                      // 16 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",  // 31 bytes
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g",  // 33 bytes
      kKey.substr(0, 40),                              // 30 bytes, unpadded
  };
  for (const auto& text : cases) {
    auto got = parse_key(text);
    ASSERT_FALSE(got.ok()) << "accepted: " << text;
    EXPECT_EQ(got.error(), "bad key length") << text;
  }
}

TEST(ParseKey, OnlyCanonicalBase64Of32BytesDecodes) {
  for (const char* text : {
           "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Ot=",  // stray low bits in the last character
           "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os",   // no padding
           "XasIfmJKikt54X-Lg4AO5m87sSkmGLb9HC-LJ_-I4Os=",  // URL alphabet
           "AAAA",
           "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=A",
       }) {
    // Only refusal is checked here, not which of the two messages comes back.
    EXPECT_FALSE(parse_key(text).ok()) << text;
  }
}

// ---- parse_dns ----

TEST(ParseDns, AcceptsTrimmedAddressOnly) {
  // Surrounding white space is trimmed, as in the other parsers.
  auto a = parse_dns(" 10.66.0.1 ");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, v4(10, 66, 0, 1));
  auto b = parse_dns("fd00::53\n");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, v6({0xfd00, 0, 0, 0, 0, 0, 0, 0x53}));

  // A port, brackets, a prefix length, a host name or any bytes left after the address all give
  // the same "bad dns".
  for (const std::string& text :
       {"10.66.0.1:53"s, ""s, "  "s, "[fd00::53]"s, "10.66.0.1/32"s, "dns.example"s, "10.66.0.1\0"s, "10.66.0.1 8"s}) {
    auto got = parse_dns(text);
    ASSERT_FALSE(got.ok()) << "accepted: " << text;
    EXPECT_EQ(got.error(), "bad dns");
  }
}

// ---- parse_endpoint ----

TEST(ParseEndpoint, AcceptsTheThreeForms) {
  // Port 0 is accepted at this level. Leading zeros are allowed in both port and scope, as the
  // "00051820" and "0004294967295" rows show.
  struct Case {
    std::string in;
    IpAddress address;
    std::uint16_t port;
    std::uint32_t scope;
  } cases[] = {
      {"192.0.2.7:51820", v4(192, 0, 2, 7), 51820, 0},
      {" 192.0.2.7:51820\n", v4(192, 0, 2, 7), 51820, 0},
      {"192.0.2.7:0", v4(192, 0, 2, 7), 0, 0},
      {"192.0.2.7:00051820", v4(192, 0, 2, 7), 51820, 0},
      {"192.0.2.7:65535", v4(192, 0, 2, 7), 65535, 0},
      {"[2001:db8::1]:51820", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), 51820, 0},
      {"[::ffff:192.0.2.7]:1", v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x207}), 1, 0},
      {"[fe80::1%3]:51820", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 51820, 3},
      {"[fe80::1%0004294967295]:1", v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 1, 4294967295u},
  };
  for (const auto& c : cases) {
    auto got = parse_endpoint(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error();
    EXPECT_EQ(got->address, c.address) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
    EXPECT_EQ(got->scope_id, c.scope) << c.in;
    // parse_endpoint never sets flowinfo, so it must stay 0 for every form.
    EXPECT_EQ(got->flowinfo, 0u) << c.in;
  }
}

// Every refusal gives the one shared message. Unbracketed IPv6 fails because the first colon
// splits it, and a zone must be plain decimal within 32 bits.
TEST(ParseEndpoint, RefusesEverythingElse) {
  const std::string cases[] = {
      "",
      "192.0.2.7",
      "192.0.2.7:",
      ":51820",
      "192.0.2.7:65536",
      "192.0.2.7:99999999999999999999999",
      "192.0.2.7:+80",
      "192.0.2.7:-1",
      "192.0.2.7: 80",
      "192.0.2.7 :80",
      "192.0.2.7:80:90",
      "192.0.2.07:80",
      "gateway:51820",
      "gateway.example:51820",
      "2001:db8::1:51820",
      "::1:80",
      "[2001:db8::1]",
      "[2001:db8::1]:",
      "[2001:db8::1]51820",
      "[2001:db8::1]:65536",
      "[2001:db8::1:51820",
      "2001:db8::1]:51820",
      "[[::1]]:80",
      "[::1]]:80",
      "[192.0.2.7]:80",
      "[fe80::1%eth0]:51820",
      "[fe80::1%]:51820",
      "[fe80::1%+3]:51820",
      "[fe80::1%4294967296]:1",
      "[fe80::1%3%4]:1",
      "[%3]:1",
      "[ ::1]:80",
      "[::1 ]:80",
      "[:::]:80",
      "192.0.2.7:80\0"s,
      "\0"s
      "192.0.2.7:80",
      "192.0.2.7:8\xff",
  };
  for (const auto& text : cases) {
    auto got = parse_endpoint(text);
    ASSERT_FALSE(got.ok()) << "accepted: " << text;
    EXPECT_EQ(got.error(), "endpoint must be ip:port") << text;
  }
}

// ---- all parsers on hostile input ----

TEST(HostileInput, LongAndInvalidTextsFailCleanly) {
  // Megabyte-long runs and broken UTF-8 must be refused by every parser.
  const std::string cases[] = {
      std::string(1 << 20, ':'),
      std::string(1 << 20, '1'),
      std::string(1 << 20, 'A'),
      std::string(1 << 20, ' '),
      "1:" + std::string(1 << 16, '0') + "::",
      "\xe2\x80\xe2\x80\xe2\x80",
      "\xf4\x90\x80\x80\xed\xa0\x80\xc0\xaf",
  };
  for (const auto& text : cases) {
    // Only failure is checked; each parser may report these with a different message.
    EXPECT_FALSE(parse_ip(text).has_value());
    EXPECT_FALSE(parse_prefix(text).ok());
    EXPECT_FALSE(parse_key(text).ok());
    EXPECT_FALSE(parse_dns(text).ok());
    EXPECT_FALSE(parse_endpoint(text).ok());
  }
}

}  // namespace
}  // namespace tunnel_values
