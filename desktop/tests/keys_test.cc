/*
 * Checks key handling against fixed test vectors: from_hex turns hex text into KeyBytes,
 * x25519_public derives a public key from a private one, and tunnel_values::key_text and parse_key
 * convert between key bytes and base64 text in both directions.
 */
#include "keys.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

// Reads two hex digits for each byte of KeyBytes, so the text must hold at least twice as many
// characters as the key has bytes; a shorter text makes substr or stoi throw.
KeyBytes from_hex(std::string_view hex) {
  KeyBytes out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// RFC 7748, section 6.1.
TEST(Keys, X25519AndBase64MatchTheRfcVectors) {
  const KeyBytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const KeyBytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(tunnel_values::key_text(alice), "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=");
  EXPECT_EQ(x25519_public(alice), from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(tunnel_values::key_text(x25519_public(alice)), "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
  EXPECT_EQ(tunnel_values::key_text(x25519_public(bob)), "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=");
  // parse_key goes the other way: this base64 text must give back exactly bob's private bytes.
  EXPECT_EQ(tunnel_values::parse_key("XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=").value(), bob);
}

}  // namespace
}  // namespace kv
