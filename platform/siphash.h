// SipHash-2-4 with a 64-bit result: a keyed hash of short inputs whose
// values an outsider cannot steer without the key. The system-independent
// form, for platforms whose libraries offer none (platform/keyed_hash.h).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSipHashKeyBytes = 16;
constexpr size_t kSipHashBytes = 8;

// The hash of `size` bytes at `data` under `key`, written to `out` as the
// reference implementation writes it (the 64-bit value, little-endian).
void siphash24(uint8_t out[kSipHashBytes], const void* data, size_t size,
               const uint8_t key[kSipHashKeyBytes]);
