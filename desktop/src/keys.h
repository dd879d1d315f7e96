#pragma once

// The device's WireGuard keys: a fresh private key, its public key and the
// wiping of key bytes. Their text form is tunnel_values::key_text and
// tunnel_values::parse_key, the codec the helper reads keys with.

#include "tunnel_values/tunnel_values.h"

namespace kv {

using KeyBytes = tunnel_values::Key;

// Fills `key` with 32 bytes from the system's random source, in place so
// that no copy is left behind; ends the program when there is no source, as
// nothing safe can be done without one.
void fill_private_key(KeyBytes& key);

// The X25519 public key of a private key (clamped by the function itself).
[[nodiscard]] KeyBytes x25519_public(const KeyBytes& private_key);

// Overwrites a key with zeros in a way the compiler keeps.
void wipe_key(KeyBytes& key);

// Wipes a key when it goes out of scope, however the scope ends.
struct WipeOnExit {
  KeyBytes& key;
  ~WipeOnExit() { wipe_key(key); }
};

}  // namespace kv
