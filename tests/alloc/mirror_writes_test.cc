// How often the allocation mirror writes: each slot's values at most once per
// handled message, nothing for a value whose bytes did not change, and still
// the same final values as writing every change at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "alloc/alloc_advert.h"
#include "alloc/allocation.h"
#include "core/alloc_housekeeping.h"
#include "platform/keystore.h"
#include "platform/tick.h"
#include "state/settings.h"
#include "tests/alloc/max_request.h"
#include "tests/support/alloc_fixture.h"

namespace alloctest {
namespace {

constexpr uint64_t W = 0x0123456789ABCDEFull;
constexpr uint32_t kGroup = 0xEFC0FF03u;

// A key store that only counts: (slot, value name) -> writes, and the bytes
// of the last write of each.
std::map<std::pair<int, std::string>, int> g_writes;
std::map<std::pair<int, std::string>, uint64_t> g_last;
int g_fail_swid = 0;  // that many SWID writes fail before the others succeed

int RecordWrite(int index, const char* name, uint32_t, const void* data, uint32_t size) {
  if (strcmp(name, "SWID") == 0 && g_fail_swid > 0) {
    --g_fail_swid;
    return EIO;
  }
  uint64_t value = 0;
  memcpy(&value, data, size);  // little-endian bytes, as stored
  ++g_writes[{index, name}];
  g_last[{index, name}] = value;
  return 0;
}

int TotalWrites() {
  int total = 0;
  for (const auto& [key, count] : g_writes) total += count;
  return total;
}

class MirrorWrites : public AllocTest {
 protected:
  void SetUp() override {
    AllocTest::SetUp();
    g_writes.clear();
    g_last.clear();
    g_fail_swid = 0;
    SetMirrorValueWriter(RecordWrite);
    for (int i = 0; i < kSources; ++i) UseSlot(i, static_cast<uint32_t>(i + 1));
  }
  void TearDown() override {
    SetMirrorValueWriter(nullptr);
    AllocTest::TearDown();
  }
  static constexpr int kSources = 8;
};

TEST_F(MirrorWrites, MaximumSizeRequestWritesEachSlotOnce) {
  CMessage request;
  MaxPsidZeroRequest(W, &request);
  ASSERT_GT(request.GetFieldCount(), 1800);  // each item concerns all 232 empty slots
  alloc_request_step(&request, false);
  EXPECT_EQ(TotalWrites(), 0);  // after a reply the write waits for the next pass
  FlushAllocationMirror();

  const uint32_t expiry = GetTickCount() + sac_alloc_timeout;
  for (int index = 0; index < kSourceSlots; ++index) {
    bool empty = index >= kSources;
    EXPECT_EQ(g_node.slots[index].SWID, empty ? W : 0u) << index;
    // Empty slots: allocated once, renewed by every later item. Sources: the
    // reply advert lists them (free).
    EXPECT_EQ((g_writes[{index, "SWID"}]), 1) << index;
    EXPECT_EQ((g_writes[{index, "Expire"}]), 1) << index;
    EXPECT_EQ((g_last[{index, "SWID"}]), empty ? W : 0u) << index;
    EXPECT_EQ((g_last[{index, "Expire"}]), empty ? expiry : 0u) << index;
  }
  EXPECT_EQ(TotalWrites(), 2 * kSourceSlots);
  ASSERT_EQ(Sent().size(), 1u);  // one reply for the whole message

  // The same request again renews every empty slot: only the expiries that
  // moved are written.
  tick::Advance(5);
  g_writes.clear();
  alloc_request_step(&request, false);
  FlushAllocationMirror();
  EXPECT_EQ(TotalWrites(), kSourceSlots - kSources);
  EXPECT_EQ((g_writes[{kSources, "Expire"}]), 1);
  EXPECT_EQ((g_last[{kSources, "Expire"}]), expiry + 5);
}

TEST_F(MirrorWrites, RepeatedAdvertWritesNothing) {
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 1);
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
  FlushAllocationMirror();
  EXPECT_EQ(TotalWrites(), 2 * kSources);

  g_writes.clear();
  for (int round = 0; round < 3; ++round) {
    SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
    FlushAllocationMirror();
  }
  EXPECT_EQ(TotalWrites(), 0);
  EXPECT_EQ(Sent().size(), 4u);  // the adverts themselves all went out
}

TEST_F(MirrorWrites, ReleaseAndAdvertInOneMessageWriteTheirLastValuesOnce) {
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 1);
  const uint32_t expiry = g_node.slots[2].Expire;
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocReply, W);
  FlushAllocationMirror();
  g_writes.clear();
  // A release answered by the reply advert: the slot ends at owner 0 with its
  // old expiry (the advert writes the slot as it stands), as before; the
  // expiry's bytes did not change, so only the owner is written.
  ASSERT_EQ(UpdateAllocation(g_node, 2, 0, W), 1);
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocReply, W);
  FlushAllocationMirror();
  EXPECT_EQ(TotalWrites(), 1);
  EXPECT_EQ((g_last[{2, "SWID"}]), 0u);
  EXPECT_EQ((g_last[{2, "Expire"}]), expiry);
}

TEST_F(MirrorWrites, FailedWriteIsTriedAgainThenAtTheNextFlush) {
  g_fail_swid = 1;  // the SWID write fails; it is tried once more at once
  PublishAllocation(0, W, 7);
  FlushAllocationMirror();
  EXPECT_EQ((g_writes[{0, "SWID"}]), 1);
  EXPECT_EQ((g_writes[{0, "Expire"}]), 1);

  g_writes.clear();
  g_fail_swid = 2;  // fails twice: left for the slot's next flush
  PublishAllocation(1, W, 7);
  FlushAllocationMirror();
  EXPECT_EQ((g_writes[{1, "SWID"}]), 0);
  EXPECT_EQ((g_writes[{1, "Expire"}]), 1);
  PublishAllocation(1, W, 7);  // the same values: only the lost one goes out
  FlushAllocationMirror();
  EXPECT_EQ((g_writes[{1, "SWID"}]), 1);
  EXPECT_EQ((g_writes[{1, "Expire"}]), 1);
}

// On the real key store: a value whose bytes did not change keeps its file
// (every write replaces the file, so a rewrite shows as a new inode).
ino_t InodeOf(const std::string& root, int index, const char* file) {
  char path[256];
  snprintf(path, sizeof path,
           "%s/volatile/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/tolvanadvd/"
           "SourceAllocation/%04d/%s",
           root.c_str(), index, file);
  struct stat st {};
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

TEST_F(AllocTest, UnchangedMirrorValuesAreNotRewritten) {
#ifdef _WIN32
  GTEST_SKIP() << "the file key store's inodes; the registry's form is in tests/win_service";
#endif
  UseSlot(0, 1);
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 1);
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
  FlushAllocationMirror();
  ino_t swid = InodeOf(root_, 0, "SWID.REG_QWORD");
  ino_t expire = InodeOf(root_, 0, "Expire.REG_DWORD");
  ASSERT_NE(swid, 0u);
  SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
  FlushAllocationMirror();
  EXPECT_EQ(InodeOf(root_, 0, "SWID.REG_QWORD"), swid);
  EXPECT_EQ(InodeOf(root_, 0, "Expire.REG_DWORD"), expire);

  tick::Advance(10);  // a renewal moves only the expiry
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 0);
  FlushAllocationMirror();
  EXPECT_EQ(InodeOf(root_, 0, "SWID.REG_QWORD"), swid);
  EXPECT_NE(InodeOf(root_, 0, "Expire.REG_DWORD"), expire);
  EXPECT_EQ(ReadMirror(0).expire, g_node.slots[0].Expire);
}

TEST_F(AllocTest, MirrorKeyRemovedBehindTheDaemonIsMadeAgain) {
  UseSlot(0, 1);
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 1);
  FlushAllocationMirror();
  ASSERT_EQ(keystore::DeleteKeyTree(kSourceAllocationKey), 0);
  tick::Advance(10);
  ASSERT_EQ(UpdateAllocation(g_node, 0, W, 0), 0);
  FlushAllocationMirror();
  MirrorEntry m = ReadMirror(0);
  EXPECT_TRUE(m.present);  // both values: the unchanged owner too
  EXPECT_EQ(m.swid, W);
  EXPECT_EQ(m.expire, g_node.slots[0].Expire);
}

}  // namespace
}  // namespace alloctest
