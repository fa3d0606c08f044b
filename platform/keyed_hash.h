// The keyed hash that spreads untrusted values over hash buckets, and the
// random key it takes: SipHash-2-4, keyed from the system's random source.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kKeyedHashKeyBytes = 16;
constexpr size_t kKeyedHashBytes = 8;

// A fresh random key. False when the system's random source failed: the key
// is then all zero (a hash that still works, only a known one).
bool keyed_hash_new_key(uint8_t key[kKeyedHashKeyBytes]);
// The hash of `size` bytes at `data` under `key` (SipHash-2-4's bytes).
void keyed_hash(uint8_t out[kKeyedHashBytes], const void* data, size_t size,
                const uint8_t key[kKeyedHashKeyBytes]);
