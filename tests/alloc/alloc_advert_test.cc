// The allocation advertisement as it goes out in pieces, and the allocation
// mirror that building it and every allocation change leave in the key store.
#include "alloc/alloc_advert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "alloc/allocation.h"
#include "platform/tick.h"
#include "state/settings.h"
#include "tests/support/alloc_fixture.h"

namespace alloctest {
namespace {

constexpr uint64_t W = 0x0123456789ABCDEFull;
constexpr uint64_t X = 0xFEDCBA9876543210ull;
constexpr uint32_t kGroup = 0xEFC0FF03u;

// The ids of the fields of a piece, in order.
std::vector<uint32_t> FieldIds(const CMsg2& msg) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < msg.GetFieldCount(); ++i) ids.push_back(msg.FieldAt(i).id);
  return ids;
}

uint32_t SourceId(int number) {
  return Id("S000") + static_cast<uint32_t>(number / 100) * 0x10000 +
         static_cast<uint32_t>(number / 10 % 10) * 0x100 + static_cast<uint32_t>(number % 10);
}

TEST_F(AllocTest, FortyEligibleSlotsMakeTwoPiecesOfThirtyTwoAndEight) {
  g_node.HWID = 0x1234;
  for (int i = 0; i < 40; ++i) UseSlot(i * 5, 100 + i);  // spread over indices 0..195
  UseSlot(239, 7);
  g_node.slots[239].FSID = 0xEFC30007u;  // backfeed: never advertised, even when held
  g_node.slots[239].SWID = W;
  g_node.slots[10].SWID = W;
  g_node.slots[10].Expire = 777;
  g_node.slots[15].SHAB = 1;  // shareable: advertised all the same
  dbg_sac = 1;

  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocReply, X);

  ASSERT_EQ(Sent().size(), 2u);
  int slot_index = 0;
  for (size_t p = 0; p < 2; ++p) {
    SentPiece& piece = Sent()[p];
    EXPECT_EQ(piece.ip, kGroup);
    EXPECT_EQ(piece.port, 4001);
    EXPECT_EQ(piece.trace, 1);
    CMsg2& msg = piece.msg;
    EXPECT_EQ(msg.GetCode(), Id("NEST"));
    size_t records = p == 0 ? 32 : 8;
    std::vector<uint32_t> ids = FieldIds(msg);
    ASSERT_EQ(ids.size(), 3 + records + 2);
    EXPECT_EQ(ids[0], Id("PVER"));
    EXPECT_EQ(msg.GetType(Id("PVER")), INT16);
    EXPECT_EQ(msg.GetInt16(Id("PVER")), 2);
    EXPECT_EQ(ids[1], Id("ADVT"));
    EXPECT_EQ(msg.GetType(Id("ADVT")), INT8);
    EXPECT_EQ(msg.GetInt8(Id("ADVT")), 4);
    ASSERT_EQ(ids[2], Id("TERM"));
    CMsg2* term = msg.GetMsg(Id("TERM"));
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->GetCode(), Id("INDI"));
    EXPECT_EQ(term->GetFieldCount(), 1);
    EXPECT_EQ(term->GetType(Id("HWID")), INT16);
    EXPECT_EQ(term->GetInt16(Id("HWID")), 0x1234);
    for (size_t r = 0; r < records; ++r, slot_index += 5) {
      ASSERT_EQ(ids[3 + r], SourceId(slot_index + 1));
      CMsg2* record = msg.GetMsg(ids[3 + r]);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->GetCode(), Id("INDI"));
      ASSERT_EQ(record->GetFieldCount(), 2);
      EXPECT_EQ(record->FieldAt(0).id, Id("PSID"));
      EXPECT_EQ(record->FieldAt(0).type, INT32);
      EXPECT_EQ(record->FieldAt(0).number, 100u + slot_index / 5);
      EXPECT_EQ(record->FieldAt(1).id, Id("BUSY"));
      EXPECT_EQ(record->FieldAt(1).type, INT64);
      EXPECT_EQ(record->FieldAt(1).number, slot_index == 10 ? W : 0u);
    }
    EXPECT_EQ(ids[ids.size() - 2], kStarId);
    EXPECT_EQ(msg.GetType(kStarId), INT64);
    EXPECT_EQ(msg.GetInt64(kStarId), 0u);
    EXPECT_EQ(ids.back(), kRefi);
    EXPECT_EQ(msg.GetType(kRefi), INT64);
    EXPECT_EQ(msg.GetInt64(kRefi), X);
  }

  // The mirror holds every advertised slot as it stands, and nothing else.
  FlushAllocationMirror();
  MirrorEntry held = ReadMirror(10);
  EXPECT_TRUE(held.present);
  EXPECT_EQ(held.swid, W);
  EXPECT_EQ(held.expire, 777u);
  EXPECT_TRUE(ReadMirror(195).present);
  EXPECT_FALSE(ReadMirror(1).present);
  EXPECT_FALSE(ReadMirror(239).present);
}

TEST_F(AllocTest, PeriodicAdvertCarriesTypeThreeAndRefiZero) {
  UseSlot(239, 9);
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].msg.GetInt8(Id("ADVT")), 3);
  EXPECT_EQ(Sent()[0].msg.GetInt64(kRefi), 0u);
  EXPECT_TRUE(Sent()[0].msg.HasField(SourceId(240)));
  EXPECT_EQ(Sent()[0].trace, 0);
}

TEST_F(AllocTest, NoEligibleSlotSendsAndWritesNothing) {
  g_node.slots[3].SWID = W;  // held but empty
  UseSlot(4, 5);
  g_node.slots[4].FSID = 0xEFC10005u;  // backfeed
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocReply, X);
  EXPECT_TRUE(Sent().empty());
  FlushAllocationMirror();
  EXPECT_FALSE(std::filesystem::exists(root_ + "/volatile"));
}

TEST_F(AllocTest, MirrorFollowsAllocateReleaseAndTheNextAdvert) {
  UseSlot(2, 3);
  const uint32_t t = GetTickCount() + sac_alloc_timeout;
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 1);
  FlushAllocationMirror();
  MirrorEntry m = ReadMirror(2);
  EXPECT_EQ(m.swid, W);
  EXPECT_EQ(m.expire, t);

  ASSERT_EQ(UpdateAllocation(g_node, 2, 0, W), 1);
  FlushAllocationMirror();
  m = ReadMirror(2);
  EXPECT_EQ(m.swid, 0u);
  EXPECT_EQ(m.expire, 0u);

  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
  FlushAllocationMirror();
  m = ReadMirror(2);
  EXPECT_EQ(m.swid, 0u);
  EXPECT_EQ(m.expire, t);
}

TEST_F(AllocTest, UnwritableStoreLeavesAllocationAndAdvertAlone) {
  setenv("TOLVAN_KEYSTORE_ROOT", "/proc/no-store-here", 1);
  UseSlot(0, 1);
  EXPECT_EQ(UpdateAllocation(g_node, 0, W, 0), 1);
  EXPECT_EQ(g_node.slots[0].SWID, W);
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
  FlushAllocationMirror();
  EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
}  // namespace alloctest
