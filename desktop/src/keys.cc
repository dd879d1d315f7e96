#include "keys.h"

#include <sodium.h>

#include <cstdlib>

namespace kv {

void fill_private_key(KeyBytes& key) {
  if (sodium_init() < 0) std::abort();  // no random source: nothing safe to do
  randombytes_buf(key.data(), key.size());
}

KeyBytes x25519_public(const KeyBytes& private_key) {
  KeyBytes public_key{};
  crypto_scalarmult_base(public_key.data(), private_key.data());
  return public_key;
}

void wipe_key(KeyBytes& key) { sodium_memzero(key.data(), key.size()); }

}  // namespace kv
