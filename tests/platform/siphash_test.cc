// The keyed hash: SipHash-2-4 of our own against the reference vectors (key
// 00..0f, message 00..len-1) and against the platform's keyed hash (the
// system library's where there is one), for every length around the 8-byte
// words; fresh keys differ.
#include "platform/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/keyed_hash.h"

namespace {

using Bytes = std::array<uint8_t, 8>;

std::array<uint8_t, 64> Counting() {
  std::array<uint8_t, 64> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  return bytes;
}

TEST(SipHash, ReferenceVectors) {
  const auto input = Counting();
  const struct {
    size_t length;
    Bytes hash;
  } cases[] = {
      {0, {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72}},
      {1, {0xfd, 0x67, 0xdc, 0x93, 0xc5, 0x39, 0xf8, 0x74}},
      {15, {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1}},
      {63, {0x72, 0x45, 0x06, 0xeb, 0x4c, 0x32, 0x8a, 0x95}},
  };
  for (const auto& c : cases) {
    Bytes out{};
    siphash24(out.data(), input.data(), c.length, input.data());
    EXPECT_EQ(out, c.hash) << "length " << c.length;
  }
}

TEST(KeyedHash, AgreesWithSipHashAndFreshKeysDiffer) {
  uint8_t key[kKeyedHashKeyBytes];
  uint8_t other[kKeyedHashKeyBytes];
  ASSERT_TRUE(keyed_hash_new_key(key));
  ASSERT_TRUE(keyed_hash_new_key(other));
  EXPECT_NE(memcmp(key, other, sizeof key), 0);
  const auto input = Counting();
  for (size_t length = 0; length <= input.size(); ++length) {
    Bytes platform{}, own{};
    keyed_hash(platform.data(), input.data(), length, key);
    siphash24(own.data(), input.data(), length, key);
    EXPECT_EQ(platform, own) << "length " << length;
  }
}

}  // namespace
