// Deciding allocation requests slot by slot, reading request messages, and
// ending lapsed allocations on a driven tick counter (across its wrap too).
#include "alloc/allocation.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/tick.h"
#include "state/settings.h"
#include "tests/support/alloc_fixture.h"

namespace alloctest {
namespace {

constexpr uint64_t W = 0x1111222233334444ull;
constexpr uint64_t V = 0x5555666677778888ull;
constexpr uint32_t kOldExpire = 12345;
constexpr uint32_t kNow = 0xFFFFF000u;        // the fixture's frozen tick
constexpr uint32_t kGranted = kNow + 21000u;  // wraps through 0

struct UpdateCase {
  const char* name;
  int index;
  uint64_t swid;  // slot before
  uint32_t fsid;
  uint32_t shab;
  uint64_t busy;
  uint64_t requester;
  int result;
  uint64_t swid_after;
  uint32_t expire_after;
  bool published;
};

const UpdateCase kUpdateCases[] = {
    {"index above 239", 240, 0, 0xEFC00001u, 0, W, W, 0, 0, kOldExpire, false},
    {"negative index", -1, 0, 0xEFC00001u, 0, W, W, 0, 0, kOldExpire, false},
    {"backfeed 239.193", 4, 0, 0xEFC10005u, 0, W, W, 0, 0, kOldExpire, false},
    {"backfeed 239.195 release", 4, W, 0xEFC30005u, 0, 0, W, 0, W, kOldExpire, false},
    {"release by the owner", 2, W, 0xEFC00003u, 0, 0, W, 1, 0, kOldExpire, true},
    {"release, requester differs in low 16 bits", 2, W, 0xEFC00003u, 0, 0, 0x111122223333FFFFull, 1,
     0, kOldExpire, true},
    {"release of a free slot by an upper-48-zero id", 2, 0, 0xEFC00003u, 0, 0, 0xABCD, 1, 0,
     kOldExpire, true},
    {"release refused, bit 16 differs", 2, W, 0xEFC00003u, 0, 0, 0x1111222233354444ull, 1, W,
     kOldExpire, false},
    {"release refused, free slot", 2, 0, 0xEFC00003u, 0, 0, V, 1, 0, kOldExpire, false},
    {"shareable refuses allocation", 2, 0, 0xEFC00003u, 1, W, W, 1, 0, kOldExpire, false},
    {"shareable allows release", 2, W, 0xEFC00003u, 0x100, 0, W, 1, 0, kOldExpire, true},
    {"allocate a free slot", 2, 0, 0xEFC00003u, 0, W, V, 1, W, kGranted, true},
    {"renew by the same owner", 2, W, 0xEFC00003u, 0, W, V, 0, W, kGranted, true},
    {"another owner refused", 2, W, 0xEFC00003u, 0, V, V, 1, W, kOldExpire, false},
    {"allocation compares all 64 bits", 2, W, 0xEFC00003u, 0, W ^ 1, W, 1, W, kOldExpire, false},
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdateAllocationTest : public AllocTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateAllocationTest, DecidesTheRow) {
  const UpdateCase& c = GetParam();
  int slot = c.index >= 0 && c.index < kSourceSlots ? c.index : 0;
  g_node.slots[slot] = SourceSlot{};
  g_node.slots[slot].PSID = 7;
  g_node.slots[slot].FSID = c.fsid;
  g_node.slots[slot].SHAB = c.shab;
  g_node.slots[slot].SWID = c.index == slot ? c.swid : 0;
  g_node.slots[slot].Expire = kOldExpire;

  EXPECT_EQ(UpdateAllocation(g_node, c.index, c.busy, c.requester), c.result);
  EXPECT_EQ(g_node.slots[slot].SWID, c.swid_after);
  EXPECT_EQ(g_node.slots[slot].Expire, c.expire_after);
  FlushAllocationMirror();
  MirrorEntry mirror = ReadMirror(slot);
  EXPECT_EQ(mirror.present, c.published);
  if (c.published) {
    EXPECT_EQ(mirror.swid, c.swid_after);
    EXPECT_EQ(mirror.expire, c.swid_after != 0 ? kGranted : 0u);
  }
  EXPECT_TRUE(Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateAllocationTest, testing::ValuesIn(kUpdateCases),
                         [](const testing::TestParamInfo<UpdateCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(AllocTest, TraceLinesNameSlotAndIds) {
  dbg_sac = 1;
  UseSlot(4, 5);
  g_node.slots[4].FSID = 0xEFC10005u;
  UseSlot(0, 1);
  UseSlot(1, 2);
  g_node.slots[1].SHAB = 1;
  UseSlot(2, 3);
  testing::internal::CaptureStdout();
  UpdateAllocation(g_node, 4, 0, 0x00000001000000ABull);  // backfeed: the requester when busy is 0
  UpdateAllocation(g_node, 0, W, 0);
  UpdateAllocation(g_node, 0, W, 0);
  UpdateAllocation(g_node, 0, V, V);
  UpdateAllocation(g_node, 0, 0, V);
  UpdateAllocation(g_node, 0, 0, W ^ 0xFFFF);  // names the former owner, not the requester
  UpdateAllocation(g_node, 1, W, V);
  UpdateAllocation(g_node, 2, V, 0);
  tick::Advance(sac_alloc_timeout + 1);
  ExpireAllocations(g_node);
  std::string out = testing::internal::GetCapturedStdout();

  const char* const expected[] = {
      " S005 00000001000000AB tried to allocate backfeed",
      " S001 allocated by 1111222233334444",
      " S001 allocated by 1111222233334444 renewed",
      " S001 5555666677778888 tried to allocate object allocated by 1111222233334444",
      " S001 5555666677778888 tried to relese object allocated by 1111222233334444",
      " S001 released by 1111222233334444",
      " S002 1111222233334444 tried to allocate shareable source",
      " S003 allocated by 5555666677778888",
      " S003 allocated by 5555666677778888 timed out",
  };
  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(out.substr(pos, nl - pos));
  ASSERT_EQ(lines.size(), std::size(expected)) << out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // "YYYY-MM-DD hh:mm:ss.mmm" and then the text.
    EXPECT_EQ(lines[i].substr(23), expected[i]) << out;
    EXPECT_EQ(lines[i][4], '-') << lines[i];
    EXPECT_EQ(lines[i][19], '.') << lines[i];
  }
}

// A request envelope with the given code, optional refi and items.
CMessage Request(uint32_t code) {
  CMessage msg;
  msg.SetCode(code);
  return msg;
}

TEST_F(AllocTest, WrinBySlotDigitsAllocatesThatSlot) {
  UseSlot(2, 3);
  CMessage msg = Request(Id("WRIN"));
  msg.SetInt64(kRefi, V);
  CMsg2 item = Item(Id("INDI"), W);
  msg.SetMsg(Id("S003"), &item);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);
  EXPECT_EQ(g_node.slots[2].SWID, W);
  FlushAllocationMirror();
  EXPECT_EQ(ReadMirror(2).swid, W);
  // The same again is a renewal: no reply.
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 0);
}

TEST_F(AllocTest, WrinByPsidConcernsEverySlotCarryingIt) {
  UseSlot(4, 7);
  UseSlot(9, 7);
  UseSlot(0, 1);
  CMessage msg = Request(Id("WRIN"));
  CMsg2 item = ItemWithPsid(Id("INDI"), W, 7);
  msg.SetMsg(Id("S001"), &item);  // the digits do not count when PSID is there
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);
  EXPECT_EQ(g_node.slots[4].SWID, W);
  EXPECT_EQ(g_node.slots[9].SWID, W);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);

  // Renewing both asks for no reply; a reply is wanted when any slot asks.
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 0);
  g_node.slots[9].SWID = V;
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);

  CMessage none = Request(Id("WRIN"));
  CMsg2 missing = ItemWithPsid(Id("INDI"), W, 99);
  none.SetMsg(Id("S001"), &missing);
  EXPECT_EQ(HandleAllocationRequest(&none, g_node), 0);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);
}

TEST_F(AllocTest, WrinWithPsidZeroConcernsEveryEmptySlot) {
  UseSlot(0, 1);
  UseSlot(1, 2);
  CMessage msg = Request(Id("WRIN"));
  CMsg2 item = ItemWithPsid(Id("INDI"), W, 0);
  msg.SetMsg(Id("S001"), &item);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);
  int held = 0;
  for (const SourceSlot& slot : g_node.slots) held += slot.SWID == W;
  EXPECT_EQ(held, kSourceSlots - 2);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);
  EXPECT_EQ(g_node.slots[1].SWID, 0u);
}

TEST_F(AllocTest, ReadAnswersAtOnceAndChangesNothing) {
  UseSlot(0, 1);
  CMessage msg = Request(Id("READ"));
  CMsg2 skipped;  // no BUSY: not looked at
  skipped.SetCode(Id("INDI"));
  msg.SetMsg(Id("S001"), &skipped);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 0);
  CMsg2 item = Item(Id("INDI"), W);
  msg.SetMsg(Id("S002"), &item);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);
  for (const SourceSlot& slot : g_node.slots) EXPECT_EQ(slot.SWID, 0u);
  FlushAllocationMirror();
  EXPECT_FALSE(ReadMirror(0).present);
  EXPECT_FALSE(ReadMirror(1).present);
}

TEST_F(AllocTest, NestTakesItsKindFromTheFirstSourceItem) {
  UseSlot(0, 1);
  UseSlot(1, 2);
  CMessage wrin = Request(Id("NEST"));
  CMsg2 first = Item(Id("WRIN"), W);
  CMsg2 second = Item(Id("INDI"), W);  // the kind is already WRIN
  wrin.SetMsg(Id("S001"), &first);
  wrin.SetMsg(Id("S002"), &second);
  EXPECT_EQ(HandleAllocationRequest(&wrin, g_node), 1);
  EXPECT_EQ(g_node.slots[0].SWID, W);
  EXPECT_EQ(g_node.slots[1].SWID, W);

  CMessage other = Request(Id("NEST"));
  CMsg2 indi = Item(Id("INDI"), V);
  CMsg2 late = Item(Id("WRIN"), V);
  other.SetMsg(Id("S003"), &indi);
  other.SetMsg(Id("S004"), &late);
  EXPECT_EQ(HandleAllocationRequest(&other, g_node), 0);
  EXPECT_EQ(g_node.slots[2].SWID, 0u);
  EXPECT_EQ(g_node.slots[3].SWID, 0u);
}

TEST_F(AllocTest, ItemsOfTheWrongShapeAreSkipped) {
  UseSlot(0, 1);
  CMessage msg = Request(Id("WRIN"));
  CMsg2 item = Item(Id("INDI"), W);
  msg.SetMsg(Id("SX01"), &item);  // not three digits
  msg.SetMsg(Id("T001"), &item);  // not an S item
  msg.SetInt64(Id("S001"), W);    // not a nested message
  CMsg2 no_busy;
  no_busy.SetCode(Id("INDI"));
  msg.SetMsg(Id("S002"), &no_busy);  // no BUSY
  msg.SetMsg(Id("S000"), &item);     // slot numbers outside 1..240
  msg.SetMsg(Id("S241"), &item);
  msg.SetMsg(Id("S999"), &item);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 0);
  for (const SourceSlot& slot : g_node.slots) EXPECT_EQ(slot.SWID, 0u);
}

TEST_F(AllocTest, WrongTypesReadAsZero) {
  UseSlot(0, 1);
  UseSlot(5, 6);
  g_node.slots[0].SWID = 0x42;  // upper 48 bits zero: a requester without refi may release it
  CMessage msg = Request(Id("WRIN"));
  CMsg2 item;
  item.SetCode(Id("INDI"));
  item.SetInt32(Id("BUSY"), 5);  // BUSY not INT64: a release
  msg.SetMsg(Id("S001"), &item);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);

  // PSID of another type reads as 0: every empty slot, not slot 6.
  CMessage by_psid = Request(Id("WRIN"));
  CMsg2 odd = Item(Id("INDI"), W);
  odd.SetInt16(Id("PSID"), 6);
  by_psid.SetMsg(Id("S006"), &odd);
  EXPECT_EQ(HandleAllocationRequest(&by_psid, g_node), 1);
  EXPECT_EQ(g_node.slots[5].SWID, 0u);
  EXPECT_EQ(g_node.slots[7].SWID, W);
}

TEST_F(AllocTest, MissingRefiReadsAsZero) {
  UseSlot(0, 1);
  g_node.slots[0].SWID = W;
  CMessage msg = Request(Id("WRIN"));
  CMsg2 release = Item(Id("INDI"), 0);
  msg.SetMsg(Id("S001"), &release);
  EXPECT_EQ(RequestReference(&msg), 0u);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);  // refused: requester 0 is not the owner
  EXPECT_EQ(g_node.slots[0].SWID, W);
  msg.SetInt64(kRefi, W);
  EXPECT_EQ(RequestReference(&msg), W);
  EXPECT_EQ(HandleAllocationRequest(&msg, g_node), 1);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);
}

class ExpireTest : public AllocTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(ExpireTest, HeldAtTheExpiryEndedOneTickLater) {
  const uint32_t start = GetParam();
  tick::Set(start);
  sac_alloc_timeout = 1000;
  UseSlot(0, 1);
  UseSlot(1, 2);
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 1);
  tick::Advance(10);
  ASSERT_EQ(UpdateAllocation(g_node, 1, V, 0), 1);
  const uint32_t t = start + 1000;
  ASSERT_EQ(g_node.slots[0].Expire, t);

  tick::Set(t - 1);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationHeld);
  tick::Set(t);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationHeld);
  EXPECT_EQ(g_node.slots[0].SWID, W);

  tick::Set(t + 1);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationEnded | kAllocationHeld);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);
  EXPECT_EQ(g_node.slots[0].Expire, t);  // kept; only SWID tells
  FlushAllocationMirror();
  MirrorEntry mirror = ReadMirror(0);
  EXPECT_EQ(mirror.swid, 0u);
  EXPECT_EQ(mirror.expire, 0u);

  tick::Set(t + 11);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationEnded);
  EXPECT_EQ(ExpireAllocations(g_node), 0);
}

// Plain, wrapping between allocation and expiry, and expiring exactly at the wrap.
INSTANTIATE_TEST_SUITE_P(Ticks, ExpireTest,
                         testing::Values(5000u, 0xFFFFFF00u, 0xFFFFFFFFu - 1000u));

TEST_F(AllocTest, RenewalAfterTheExpiryBeforeAnExpiryPassKeepsTheSlot) {
  UseSlot(0, 1);
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 1);
  tick::Advance(30000);
  EXPECT_EQ(UpdateAllocation(g_node, 0, W, 0), 0);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationHeld);
}

TEST_F(AllocTest, TimeoutsBeyondHalfTheTickRangeDoNotEndAtOnce) {
  sac_alloc_timeout = 0xFFFFFFFFu;
  UseSlot(0, 1);
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 1);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationHeld);
  tick::Advance(0x7FFFFFFFu);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationHeld);
  tick::Advance(1);
  EXPECT_EQ(ExpireAllocations(g_node), kAllocationEnded);
}

}  // namespace
}  // namespace alloctest
