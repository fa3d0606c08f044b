// SipHash-2-4: two compression rounds per 8-byte word, four finalisation
// rounds, the message length in the last word's top byte.
#include "platform/siphash.h"

namespace {

uint64_t Rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct State {
  uint64_t v0, v1, v2, v3;

  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }

  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

}  // namespace

void siphash24(uint8_t out[kSipHashBytes], const void* data, size_t size,
               const uint8_t key[kSipHashKeyBytes]) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  const uint64_t k0 = Load64(key);
  const uint64_t k1 = Load64(key + 8);
  State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
          k1 ^ 0x7465646279746573ull};
  const size_t whole = size - size % 8;
  for (size_t i = 0; i < whole; i += 8) s.Absorb(Load64(in + i));
  uint64_t last = uint64_t(size & 0xFF) << 56;
  for (size_t i = whole; i < size; ++i) last |= uint64_t(in[i]) << (8 * (i - whole));
  s.Absorb(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  uint64_t h = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  for (size_t i = 0; i < kSipHashBytes; ++i) out[i] = uint8_t(h >> (8 * i));
}
