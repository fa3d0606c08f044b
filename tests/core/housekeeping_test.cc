// The allocation housekeeping of the loop on simulated time: when periodic
// allocation adverts go out for each SACE, and how requests are answered.
#include <gtest/gtest.h>

#include "alloc/allocation.h"
#include "core/alloc_housekeeping.h"
#include "core/schedule.h"
#include "platform/tick.h"
#include "state/settings.h"
#include "tests/support/alloc_fixture.h"

namespace alloctest {
namespace {

constexpr uint64_t W = 0xAAAA0000BBBB0001ull;

class Housekeeping : public AllocTest {
 protected:
  void SetUp() override {
    AllocTest::SetUp();
    start_ = GetTickCount();
    alloc_housekeeping_start(start_);
    node_state_valid = true;
    SACE = 0;
    testmode_delay = 0;
    UseSlot(0, 1);
    UseSlot(1, 2);
  }
  // One pass every `step` ms for `ms` ms, as the loop would run it.
  void Run(uint32_t ms, uint32_t step = 100) {
    for (uint32_t t = 0; t < ms; t += step) {
      alloc_housekeeping(GetTickCount());
      tick::Advance(step);
    }
  }
  // Offsets from the start at which type-3 adverts went out (one per advert,
  // not per piece).
  std::vector<uint32_t> PeriodicAt() {
    std::vector<uint32_t> at;
    for (const SentPiece& p : Sent()) {
      if (p.msg.FieldAt(1).number == 3) at.push_back(p.tick - start_);
    }
    return at;
  }
  void Allocate(int index) { ASSERT_EQ(UpdateAllocation(g_node, index, W, 0), 1); }

  uint32_t start_ = 0;
};

using Ticks = std::vector<uint32_t>;

TEST_F(Housekeeping, SaceOneAdvertisesEveryPeriodWhateverIsHeld) {
  SACE = 1;
  Run(35000);
  EXPECT_EQ(PeriodicAt(), (Ticks{0, 10000, 20000, 30000}));
  for (const SentPiece& p : Sent()) {
    EXPECT_EQ(p.ip, g_node.ADIP);
    EXPECT_EQ(p.port, g_node.UDPA);
    EXPECT_EQ(p.msg.GetFieldCount(), 3 + 2 + 2);
  }
}

TEST_F(Housekeeping, SaceZeroAdvertisesWhileSomethingIsHeldCountingFromTheAllocation) {
  sac_alloc_timeout = 21000;
  Run(5000);  // only the first advert: nothing is held
  EXPECT_EQ(PeriodicAt(), (Ticks{0}));
  alloc_housekeeping(GetTickCount());
  Allocate(0);  // at 5000, right after that pass
  Run(40000);
  // Periodic at 15000 and 25000 while held; the lapse at 26001 sends at once
  // (the pass at 26100); then nothing is held and the adverts stop.
  EXPECT_EQ(PeriodicAt(), (Ticks{0, 15000, 25000, 26100}));
  EXPECT_EQ(g_node.slots[0].SWID, 0u);
}

TEST_F(Housekeeping, SaceTwoAdvertisesOnlyFirstAndOnLapses) {
  SACE = 2;
  sac_alloc_timeout = 3000;
  Allocate(0);
  Run(30000);
  EXPECT_EQ(PeriodicAt(), (Ticks{0, 3100}));
}

TEST_F(Housekeeping, FirstAdvertWhenTheNodeStateBecomesValid) {
  node_state_valid = false;
  SACE = 1;
  sac_alloc_timeout = 1000;
  Allocate(0);
  Run(5000);  // no expiry pass and no advert before the node state is valid
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(g_node.slots[0].SWID, W);
  node_state_valid = true;
  Run(1000);
  Ticks at = PeriodicAt();
  ASSERT_FALSE(at.empty());
  EXPECT_EQ(at[0], 5000u);
  EXPECT_EQ(g_node.slots[0].SWID, 0u);
}

TEST_F(Housekeeping, FirstPassWithoutSourcesSendsNothingButCountsAsSent) {
  SACE = 2;
  node_state_reset(g_node);
  Run(1000);
  EXPECT_TRUE(Sent().empty());
  UseSlot(5, 6);
  Run(30000);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Housekeeping, EveryStartOfTheScheduleSendsTheFirstAdvertAgain) {
  SACE = 2;
  Run(1000);
  ASSERT_EQ(PeriodicAt(), (Ticks{0}));
  schedule_start(GetTickCount());  // a new run of the loop in the same process
  Run(100);
  EXPECT_EQ(PeriodicAt(), (Ticks{0, 1000}));
}

TEST_F(Housekeeping, RequestsAreAnsweredBeforeValidAndOnlyServerAnswersAreDelayed) {
  node_state_valid = false;
  testmode_delay = 500;
  CMessage request;
  request.SetCode(Id("WRIN"));
  request.SetInt64(kRefi, 0x77);
  CMsg2 item = Item(Id("INDI"), W);
  request.SetMsg(Id("S001"), &item);

  uint32_t before = GetTickCount();
  alloc_request_step(&request, true);  // from the server
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].tick - before, 500u);
  EXPECT_EQ(Sent()[0].msg.FieldAt(1).number, 4u);
  EXPECT_EQ(Sent()[0].msg.GetInt64(kRefi), 0x77u);
  EXPECT_EQ(g_node.slots[0].SWID, W);

  CMessage other;
  other.SetCode(Id("WRIN"));
  CMsg2 foreign = Item(Id("INDI"), W + 1);
  other.SetMsg(Id("S001"), &foreign);
  before = GetTickCount();
  alloc_request_step(&other, false);  // from the spy server: refused, answered at once
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1].tick, before);
  EXPECT_EQ(Sent()[1].msg.GetInt64(kRefi), 0u);

  alloc_request_step(&request, true);  // a renewal: no answer, no delay
  EXPECT_EQ(Sent().size(), 2u);
  EXPECT_EQ(GetTickCount(), before);
}

// The reply goes out before the mirror is written: the write follows at the
// end of the next pass, whose wait is kept short meanwhile; under a reply in
// every pass it is put off once only.
TEST_F(Housekeeping, TheMirrorFollowsAReplyInTheNextPass) {
  // A release names the owner in refi's upper 48 bits.
  auto request = [](uint64_t owner) {
    CMessage msg;
    msg.SetCode(Id("WRIN"));
    msg.SetInt64(kRefi, owner != 0 ? 0x77 : W);
    CMsg2 item = Item(Id("INDI"), owner);
    msg.SetMsg(Id("S001"), &item);
    return msg;
  };
  EXPECT_FALSE(alloc_mirror_put_off());
  CMessage grant = request(W);
  alloc_request_step(&grant, true);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_FALSE(ReadMirror(0).present);
  EXPECT_TRUE(alloc_mirror_put_off());
  alloc_housekeeping(GetTickCount());  // the rest of the pass that replied
  EXPECT_FALSE(ReadMirror(0).present);
  EXPECT_TRUE(alloc_mirror_put_off());
  alloc_housekeeping(GetTickCount());  // the next pass
  EXPECT_EQ(ReadMirror(0).swid, W);
  EXPECT_FALSE(alloc_mirror_put_off());

  CMessage release = request(0);
  alloc_request_step(&release, true);
  alloc_housekeeping(GetTickCount());
  alloc_request_step(&grant, true);  // a reply in the next pass too
  alloc_housekeeping(GetTickCount());
  EXPECT_EQ(ReadMirror(0).swid, W);  // written after two passes at the latest
  int replies = 0;
  for (const SentPiece& p : Sent()) replies += p.msg.FieldAt(1).number == 4 ? 1 : 0;
  EXPECT_EQ(replies, 3);
}

}  // namespace
}  // namespace alloctest
