// Shared fixture of the allocation tests: a private key store, a frozen tick
// counter, a zeroed node, and a recorder in place of the advert sender that
// keeps a copy of every piece with where and when it went.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc/alloc_mirror.h"
#include "rudp/msg2.h"
#include "state/node_state.h"

namespace alloctest {

struct SentPiece {
  CMsg2 msg;
  uint32_t ip;
  uint16_t port;
  int trace;
  uint32_t tick;  // when it was sent
};

// Every piece sent since the fixture started.
std::vector<SentPiece>& Sent();

struct MirrorEntry {
  bool present;
  uint64_t swid;
  uint32_t expire;
};
// The mirror of the slot with this index (from 0), as another program reads it.
// Only what was flushed is there (FlushAllocationMirror).
MirrorEntry ReadMirror(int index);

constexpr uint32_t Id(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}
constexpr uint32_t kRefi = 0xFFFFFFFEu;
constexpr uint32_t kStarId = 0xFFFFFFFFu;

// A source item: code `code`, BUSY (INT64) and, when given, PSID (INT32).
CMsg2 Item(uint32_t code, uint64_t busy);
CMsg2 ItemWithPsid(uint32_t code, uint64_t busy, uint32_t psid);

class AllocTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Gives the slot (index from 0) a source: PSID and a plain stream address.
  void UseSlot(int index, uint32_t psid);

  std::string root_;
};

}  // namespace alloctest
