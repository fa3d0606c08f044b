// The allocation mirror in the Windows registry, as another program on the
// machine reads it: owner and expiry after an allocation, a renewal, a
// release and an expiry (with the tick counter driven across its wrap), in
// volatile keys; a slot key deleted behind the daemon comes back whole; and a
// flush that has nothing new writes nothing, so the registry's change
// notification stays quiet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "alloc/alloc_mirror.h"
#include "alloc/allocation.h"
#include "platform/tick.h"
#include "state/node_state.h"
#include "state/settings.h"
#include "tests/win_service/registry_probe.h"

namespace {

constexpr uint64_t W = 0x0123456789ABCDEFull;
constexpr uint32_t kGroup = 0xEFC0FF03u;
constexpr const char* kServiceKey = "System\\CurrentControlSet\\Services\\tolvanadvd";
constexpr uint32_t kRegDword = 4, kRegQword = 11;
constexpr long kChildMustBeVolatile = 1021;  // ERROR_CHILD_MUST_BE_VOLATILE

int Discard(CMessage*, CRUdpLayer3Client*, const RUdpAddr&, int) {
  return 0;
}

struct Slot {
  bool present = false;
  uint64_t swid = 0;
  uint32_t expire = 0;
};

std::string SlotKey(int index) {
  char path[128];
  snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, index);
  return path;
}

// Slot `index` as a reader of the registry finds it, insisting on the value
// types and sizes that readers rely on.
Slot ReadSlot(int index) {
  std::string path = SlotKey(index);
  Slot slot;
  uint32_t size = 0;
  if (probe::ReadNumber(path.c_str(), "SWID", kRegQword, &slot.swid, &size) != 0) return slot;
  EXPECT_EQ(size, 8u);
  uint64_t expire = 0;
  EXPECT_EQ(probe::ReadNumber(path.c_str(), "Expire", kRegDword, &expire, &size), 0);
  EXPECT_EQ(size, 4u);
  slot.expire = static_cast<uint32_t>(expire);
  slot.present = true;
  return slot;
}

class RegistryMirror : public testing::Test {
 protected:
  void SetUp() override {
    probe::DeleteTree(kServiceKey);
    // The service's own key exists once it is installed, and persists.
    ASSERT_EQ(probe::CreatePersistentKey(kServiceKey), 0);
    tick::UseManual(0xFFFFF000u);  // an allocation's time-out crosses the wrap
    node_state_reset(g_node);
    sac_alloc_timeout = 21000;
    ResetAllocationMirror();
    SetAllocationAdvertSender(Discard);
    for (int i = 0; i < 4; ++i) {
      g_node.slots[i].PSID = static_cast<uint32_t>(i + 1);
      g_node.slots[i].FSID = 0xEFC00000u | static_cast<uint32_t>(i + 1);
    }
  }
  void TearDown() override {
    SetAllocationAdvertSender(nullptr);
    ResetAllocationMirror();
    tick::UseReal();
    probe::DeleteTree(kServiceKey);
  }
  void Advert() {
    SendAllocationAdvert(nullptr, kGroup, 4001, g_node, kAdvertAllocPeriodic, 0);
    FlushAllocationMirror();
  }
};

TEST_F(RegistryMirror, ReaderSeesAllocationRenewalReleaseAndExpiry) {
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 1);
  FlushAllocationMirror();
  const uint32_t expiry = 0xFFFFF000u + 21000;  // wrapped: 0x42F8
  Slot s = ReadSlot(2);
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.swid, W);
  EXPECT_EQ(s.expire, expiry);
  EXPECT_FALSE(ReadSlot(1).present);  // only what changed is written

  // The slot keys are volatile: the registry refuses a persistent key below them.
  EXPECT_EQ(probe::CreatePersistentKey((SlotKey(2) + "\\Child").c_str()), kChildMustBeVolatile);

  tick::Advance(5000);  // renewed by its owner: the expiry moves on
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 0);
  FlushAllocationMirror();
  s = ReadSlot(2);
  EXPECT_EQ(s.swid, W);
  EXPECT_EQ(s.expire, expiry + 5000);

  ASSERT_EQ(UpdateAllocation(g_node, 2, 0, W), 1);  // released
  FlushAllocationMirror();
  s = ReadSlot(2);
  EXPECT_EQ(s.swid, 0u);
  EXPECT_EQ(s.expire, 0u);
  Advert();  // the advert writes the slot as it stands: the old expiry comes back
  s = ReadSlot(2);
  EXPECT_EQ(s.swid, 0u);
  EXPECT_EQ(s.expire, expiry + 5000);
  EXPECT_EQ(ReadSlot(0).swid, 0u);  // every advertised slot is mirrored
  EXPECT_TRUE(ReadSlot(3).present);

  ASSERT_EQ(UpdateAllocation(g_node, 1, W, 0), 1);
  tick::Advance(21000);  // not yet lapsed
  EXPECT_EQ(ExpireAllocations(g_node) & kAllocationEnded, 0);
  tick::Advance(1);
  EXPECT_NE(ExpireAllocations(g_node) & kAllocationEnded, 0);
  FlushAllocationMirror();
  s = ReadSlot(1);
  EXPECT_EQ(s.swid, 0u);
  EXPECT_EQ(s.expire, 0u);
}

TEST_F(RegistryMirror, KeyDeletedBehindTheDaemonComesBackWhole) {
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 1);
  FlushAllocationMirror();
  ASSERT_EQ(probe::DeleteTree(kSourceAllocationKey), 0);  // its open handle now writes nowhere
  tick::Advance(1000);
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 0);  // renewed: only the expiry changed
  FlushAllocationMirror();
  Slot s = ReadSlot(2);
  EXPECT_TRUE(s.present);
  EXPECT_EQ(s.swid, W);
  EXPECT_EQ(s.expire, 0xFFFFF000u + 1000 + 21000);
}

TEST_F(RegistryMirror, FlushWithNothingNewLeavesTheRegistryUntouched) {
  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 1);
  Advert();
  probe::ChangeWatch watch;
  ASSERT_EQ(watch.Start(kSourceAllocationKey), 0);
  for (int round = 0; round < 3; ++round) Advert();
  tick::Advance(1000);
  ASSERT_EQ(UpdateAllocation(g_node, 1, 0, 0), 1);  // releasing a free slot: no change of values
  Advert();
  EXPECT_FALSE(watch.Changed());

  ASSERT_EQ(UpdateAllocation(g_node, 2, W, 0), 0);  // a renewal moves the expiry
  FlushAllocationMirror();
  EXPECT_TRUE(watch.Changed());
  EXPECT_EQ(ReadSlot(2).expire, 0xFFFFF000u + 1000 + 21000);
}

}  // namespace
