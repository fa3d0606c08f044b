// The keyed hash on Windows: SipHash-2-4 of our own (platform/siphash.h),
// keyed from the system's random source (BCryptGenRandom).
#include "platform/keyed_hash.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <cstring>

#include "platform/siphash.h"

static_assert(kKeyedHashKeyBytes == kSipHashKeyBytes && kKeyedHashBytes == kSipHashBytes);

bool keyed_hash_new_key(uint8_t key[kKeyedHashKeyBytes]) {
  NTSTATUS status =
      BCryptGenRandom(nullptr, key, ULONG(kKeyedHashKeyBytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (BCRYPT_SUCCESS(status)) return true;
  memset(key, 0, kKeyedHashKeyBytes);
  return false;
}

void keyed_hash(uint8_t out[kKeyedHashBytes], const void* data, size_t size,
                const uint8_t key[kKeyedHashKeyBytes]) {
  siphash24(out, data, size, key);
}
