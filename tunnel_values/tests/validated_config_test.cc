/*
 * Tests `validate_config`, which turns the text fields of a `TunnelConfig` into a checked config:
 * keys trimmed, the address split into host and prefix length, DNS, endpoint and allowed prefixes
 * parsed, and MTU and keepalive clamped. Every test starts from `valid_config()` and changes only
 * the fields under test, so any refusal comes from those changes. The refusal cases also pin the
 * order of checks: private key, peer key, address, DNS, endpoint, the count of allowed prefixes,
 * then each prefix. Only the first fault found is reported.
 */
#include "tunnel_values/validated_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tunnel_values {
namespace {

// Canonical base64 of 32 bytes each.
const std::string kKey = std::string(43, 'A') + "=";
const std::string kPeerKey = std::string(42, 'B') + "E=";
// Valid base64 of 16 bytes.
const std::string kShortKey = std::string(22, 'A') + "==";

// The configuration the desktop program writes, every field valid.
TunnelConfig valid_config() {
  return TunnelConfig{.private_key = kKey,
                      .address = "10.66.0.2/16",
                      .dns = "10.66.0.1",
                      .mtu = 1280,
                      .peer_public_key = kPeerKey,
                      .endpoint = "192.0.2.7:51820",
                      .allowed_ips = {"0.0.0.0/0", "::/0"},
                      .keepalive = 25};
}

// `count` distinct IPv4 prefixes, the first one given.
std::vector<std::string> prefixes(int count, const std::string& first = "10.0.0.0/8") {
  std::vector<std::string> out = {first};
  for (int i = 1; i < count; ++i) out.push_back("10." + std::to_string(i) + ".0.0/16");
  return out;
}

// Sets only the first four bytes; any other bytes keep the defaults of `IpAddress`, which are also
// what a parsed IPv4 address is compared against.
IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

TEST(ValidateConfig, BuildsTheValidatedConfig) {
  TunnelConfig input = valid_config();
  // Leading and trailing white space, including a line break, is stripped before the key is
  // checked and stored.
  input.private_key = " " + kKey + "\n";  // trimmed, line break included
  input.peer_public_key = "\t" + kPeerKey + " ";
  const auto config = validate_config(input);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->private_key, kKey);
  EXPECT_EQ(config->peer_public_key, kPeerKey);
  // The host bits are kept in `address`; the length from "/16" goes to `prefix_len` on its own.
  EXPECT_EQ(config->address, v4(10, 66, 0, 2));  // the host, not 10.66.0.0
  EXPECT_EQ(config->prefix_len, 16);
  EXPECT_EQ(config->dns, v4(10, 66, 0, 1));
  EXPECT_EQ(config->endpoint.address, v4(192, 0, 2, 7));
  EXPECT_EQ(config->endpoint.port, 51820);
  ASSERT_EQ(config->allowed.size(), 2u);
  EXPECT_EQ(prefix_text(config->allowed[0]), "0.0.0.0/0");
  EXPECT_EQ(prefix_text(config->allowed[1]), "::/0");
  EXPECT_EQ(config->mtu, 1280u);
  EXPECT_EQ(config->keepalive, 25u);
}

// An address with no "/length" is taken as a single host, giving a prefix length of 32, and a
// missing DNS stays missing rather than being refused.
TEST(ValidateConfig, AddressWithoutLengthAndNoDns) {
  TunnelConfig input = valid_config();
  input.address = " 10.66.0.2 ";
  input.dns = std::nullopt;
  const auto config = validate_config(input);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->address, v4(10, 66, 0, 2));
  EXPECT_EQ(config->prefix_len, 32);
  EXPECT_EQ(config->dns, std::nullopt);
}

TEST(ValidateConfig, AcceptsSixteenAllowedPrefixesInOrderWithDuplicates) {
  TunnelConfig input = valid_config();
  auto texts = prefixes(15);
  texts.push_back("10.9.9.9/8");  // the first one again once its host bits are cleared
  input.allowed_ips = texts;
  const auto config = validate_config(input);
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->allowed.size(), 16u);
  EXPECT_EQ(prefix_text(config->allowed.front()), "10.0.0.0/8");
  EXPECT_EQ(config->allowed.front(), config->allowed.back());
}

struct Clamp {
  std::uint32_t mtu;
  std::uint16_t keepalive;
  std::uint32_t expected_mtu;
  std::uint16_t expected_keepalive;
};

TEST(ValidateConfig, ClampsMtuAndKeepalive) {
  // The MTU is held within 1280..1420 (9000 and 4294967295 give 1420, while 0 and 576 give 1280).
  // Keepalive is capped at 600, and 0 passes through unchanged.
  const Clamp cases[] = {
      {9000, 25, 1420, 25},   {0, 0, 1280, 0},        {576, 65535, 1280, 600},
      {1300, 600, 1300, 600}, {1420, 601, 1420, 600}, {4294967295, 1, 1420, 1},
  };
  for (const Clamp& c : cases) {
    TunnelConfig input = valid_config();
    input.mtu = c.mtu;
    input.keepalive = c.keepalive;
    const auto config = validate_config(input);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->mtu, c.expected_mtu) << "mtu " << c.mtu;
    EXPECT_EQ(config->keepalive, c.expected_keepalive) << "keepalive " << c.keepalive;
  }
}

struct Refusal {
  const char* name;
  std::function<void(TunnelConfig&)> change;
  std::string message;
};

// Each case that breaks two fields expects the message of the one checked earlier, which fixes the
// check order.
TEST(ValidateConfig, RefusesWithTheFirstFaultInCheckOrder) {
  const Refusal cases[] = {
      {"private key checked first",
       [](TunnelConfig& m) {
         m.private_key = kShortKey;
         m.peer_public_key = "not base64!";
       },
       "bad key length"},
      {"peer key", [](TunnelConfig& m) { m.peer_public_key = "not base64!"; }, "bad key"},
      {"key before address",
       [](TunnelConfig& m) {
         // The empty peer key fails as a wrong key length, and the bad address beside it is never
         // reached.
         m.peer_public_key = "";
         m.address = "x";
       },
       "bad key length"},
      {"address syntax", [](TunnelConfig& m) { m.address = "x/8"; }, "bad address x"},
      {"address family", [](TunnelConfig& m) { m.address = "fd00::2/64"; }, "address must be IPv4"},
      {"address length", [](TunnelConfig& m) { m.address = "10.66.0.2/7"; }, "address prefix too short"},
      {"address too long", [](TunnelConfig& m) { m.address = "10.66.0.2/33"; }, "prefix /33 too long"},
      {"address before dns",
       [](TunnelConfig& m) {
         m.address = "10.66.0.2/7";
         // An empty DNS is refused on its own ("empty dns"), but here the address fault is found
         // first.
         m.dns = "";
       },
       "address prefix too short"},
      {"empty dns", [](TunnelConfig& m) { m.dns = ""; }, "bad dns"},
      {"blank dns", [](TunnelConfig& m) { m.dns = " "; }, "bad dns"},
      {"dns before endpoint",
       [](TunnelConfig& m) {
         m.dns = "10.66.0.1:53";
         m.endpoint = "gateway:51820";
       },
       "bad dns"},
      {"endpoint host name", [](TunnelConfig& m) { m.endpoint = "gateway:51820"; }, "endpoint must be ip:port"},
      {"endpoint port 0", [](TunnelConfig& m) { m.endpoint = "192.0.2.7:0"; }, "bad endpoint port"},
      {"port before count",
       [](TunnelConfig& m) {
         m.endpoint = "192.0.2.7:0";
         // An empty list would fail the count check, yet the endpoint port is checked before it.
         m.allowed_ips = {};
       },
       "bad endpoint port"},
      {"no prefixes", [](TunnelConfig& m) { m.allowed_ips = {}; }, "allowed_ips: 1..16 entries"},
      {"17 prefixes", [](TunnelConfig& m) { m.allowed_ips = prefixes(17); }, "allowed_ips: 1..16 entries"},
      {"count before entries", [](TunnelConfig& m) { m.allowed_ips = prefixes(17, "bad"); },
       "allowed_ips: 1..16 entries"},
      {"first bad prefix",
       [](TunnelConfig& m) {
         // The message names only the first entry that fails to parse; later bad entries are not
         // reached.
         m.allowed_ips = {"10.0.0.0/8", "bad", "also bad"};
       },
       "bad address bad"},
  };
  for (const Refusal& c : cases) {
    // A fresh valid config for each case keeps changes from one case out of the next.
    TunnelConfig input = valid_config();
    c.change(input);
    const auto config = validate_config(input);
    ASSERT_FALSE(config.ok()) << c.name;
    EXPECT_EQ(config.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace tunnel_values
