// The keyed hash on Linux: libsodium's SipHash-2-4 and random source.
#include "platform/keyed_hash.h"

#include <sodium.h>

#include <cstring>

static_assert(kKeyedHashKeyBytes == crypto_shorthash_siphash24_KEYBYTES);
static_assert(kKeyedHashBytes == crypto_shorthash_siphash24_BYTES);

bool keyed_hash_new_key(uint8_t key[kKeyedHashKeyBytes]) {
  memset(key, 0, kKeyedHashKeyBytes);
  // The random source initialises itself once per process.
  if (sodium_init() < 0) return false;
  randombytes_buf(key, kKeyedHashKeyBytes);
  return true;
}

void keyed_hash(uint8_t out[kKeyedHashBytes], const void* data, size_t size,
                const uint8_t key[kKeyedHashKeyBytes]) {
  crypto_shorthash_siphash24(out, static_cast<const unsigned char*>(data), size, key);
}
