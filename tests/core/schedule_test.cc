// The advertisement schedule on a driven clock: the slot waits, the full
// advert after changes and its pieces, the 150 s period, the slot check's
// interface and host-name changes, full-information requests, the rejoin
// retry, and the wait of every pass.
#include "core/schedule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "advert/advert_fields.h"
#include "core/endpoints.h"
#include "core/multicast.h"
#include "core/routing_parser.h"
#include "platform/clock.h"
#include "platform/tick.h"
#include "state/node_state.h"
#include "state/settings.h"
#include "tests/support/capture.h"
#include "tests/support/group_listener.h"

namespace {

TEST(SlotWait, AtTheNodesSlot) {
  EXPECT_EQ(next_slot_wait(12345, 1), 7660000u);
  EXPECT_EQ(next_slot_wait(12345, 300), 650000u);
  EXPECT_EQ(next_slot_wait(12345, 235), 10000000u);        // standing on the slot: a full cycle
  EXPECT_EQ(next_slot_wait(0xFFFFFFFFu, 1000), 2700000u);  // pos 729 just before the wrap
}

TEST(SlotWait, RandomWithoutASlot) {
  schedule_seed(0x7F000001);
  for (uint32_t adts : {0u, 1001u, 0xFFFFFFFFu}) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int i = 0; i < 2000; ++i) {
      uint32_t wait = next_slot_wait(12345, adts);
      lo = std::min(lo, wait);
      hi = std::max(hi, wait);
    }
    EXPECT_GE(lo, 5000000u);
    EXPECT_LE(hi, 14999694u);
    EXPECT_LT(lo, 6000000u);  // the whole span is used
    EXPECT_GT(hi, 14000000u);
  }
  for (int i = 0; i < 1000; ++i) EXPECT_LE(schedule_rand15(), 32767u);
}

// What one pass saw go out.
struct Sent {
  uint32_t tick;
  int advt;
  uint32_t advv;
  std::vector<int> sources;
};

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override {
    tick::UseManual(0xFFFFFFFFu - 20000u);  // the wrap falls inside every test
    node_state_reset(g_node);
    ASSERT_EQ(endpoints_open(), 0);
    ASSERT_TRUE(listener.ok());
    g_node.UDPA = kPort;  // adverts go to the listener; the spy keeps 4001
    g_node.INIP = kLoopback;
    char host[64] = {0};
    host_name(host, sizeof host);
    memcpy(g_node.ATRN, host, strnlen(host, 32));
    for (int n = 1; n <= 20; ++n) {
      node_slot(g_node, n).PSID = 0x100 + n;
      node_slot(g_node, n).FSID = 0xEFC00100 + n;
    }
    ADTS = 300;
  }
  void TearDown() override { endpoints_close(); }

  // Runs passes of the loop's schedule for `ms` of simulated time.
  void Run(uint32_t ms) {
    uint32_t end = GetTickCount() + ms;
    while (int32_t(end - GetTickCount()) > 0) {
      uint32_t now = GetTickCount();
      schedule_adverts(now);
      for (auto& msg : listener.Take()) {
        CMsg2* term = msg->GetMsg(adv::TERM);
        sent.push_back({now, msg->GetInt8(adv::ADVT), term ? term->GetInt32(adv::ADVV) : 0,
                        SourceNumbers(*msg)});
      }
      uint32_t wait = schedule_wait(now);
      // Under 20 ms only to end when a full advert (or piece) falls due.
      const AdvertSchedule& s = g_schedule;
      if (wait < 20u) {
        ASSERT_EQ((now + wait - s.last_full_advert) * 1000u, s.full_period);
      }
      ASSERT_LE(wait, 1000u);
      waits.push_back(wait);
      tick::Advance(wait);
    }
  }

  std::vector<Sent> Of(int advt) const {
    std::vector<Sent> out;
    for (const Sent& s : sent) {
      if (s.advt == advt) out.push_back(s);
    }
    return out;
  }

  // A steady node: valid, its interface adopted, the slot check done.
  void Steady() {
    node_state_valid = true;
    membership_interface = g_node.INIP;
    schedule_start(GetTickCount());
  }

  static constexpr uint16_t kPort = 5001;
  GroupListener listener{kPort};
  std::vector<Sent> sent;
  std::vector<uint32_t> waits;
};

TEST_F(Schedule, NothingGoesOutBeforeTheNodeStateIsValid) {
  node_state_valid = false;
  schedule_start(GetTickCount());
  uint32_t initial = g_schedule.slot_wait / 1000;
  Run(30000);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(waits.back(), 20u);
  size_t short_waits = 0;
  for (uint32_t w : waits) short_waits += (w == 20);
  EXPECT_GE(short_waits * 20, 30000u - initial - 1000);  // 20 ms once the first wait ran out
}

TEST_F(Schedule, FullAdvertOneSecondAfterTheLastChangeInPiecesThenEvery150s) {
  Steady();
  uint32_t t0 = GetTickCount();
  note_node_change(t0);
  Run(400);
  note_node_change(GetTickCount());  // a series of changes: counted from the last
  uint32_t last_change = GetTickCount();
  Run(2000);
  std::vector<Sent> full = Of(kAdvertFull);
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0].tick - last_change, 1000u);
  EXPECT_EQ(full[1].tick - full[0].tick, 50u);
  EXPECT_EQ(full[2].tick - full[1].tick, 50u);
  EXPECT_EQ(full[0].sources.size(), 8u);
  EXPECT_EQ(full[1].sources.size(), 8u);
  EXPECT_EQ(full[2].sources, (std::vector<int>{17, 18, 19, 20}));
  EXPECT_EQ(full[0].advv, 2u);  // one per change

  Run(151500);
  full = Of(kAdvertFull);
  ASSERT_EQ(full.size(), 6u);
  EXPECT_GE(full[3].tick - full[2].tick, 150000u);  // due then; sent at the next pass
  EXPECT_LT(full[3].tick - full[2].tick, 151000u);
}

TEST_F(Schedule, AdvvRaisedOncePerBlockAndOncePerLineOutsideBlocks) {
  struct Case {
    bool block;
    uint32_t raised;
  };
  for (Case c : {Case{false, 50}, Case{true, 1}}) {
    Steady();
    sent.clear();
    uint32_t before = g_node.ADVV;
    std::vector<std::string> lines;
    if (c.block) lines.push_back("BEGIN");
    for (int n = 1; n <= 50; ++n) {
      lines.push_back("SRC " + std::to_string(n) + " PSNM:" + (c.block ? "b" : "l") +
                      std::to_string(n) + " RTPA:239.192.2." + std::to_string(n));
    }
    if (c.block) lines.push_back("END");
    uint32_t last_change = 0;
    for (const std::string& line : lines) {
      // What the loop does with every complete routing line.
      if (parse_routing_line(g_node, line.c_str())) {
        last_change = GetTickCount();
        note_node_change(last_change);
      }
      Run(10);
    }
    Run(1500);
    std::vector<Sent> full = Of(kAdvertFull);
    ASSERT_FALSE(full.empty()) << c.block;
    EXPECT_EQ(full[0].advv, before + c.raised) << c.block;
    EXPECT_EQ(full[0].tick - last_change, 1000u) << c.block;
  }
}

TEST_F(Schedule, ShortAdvertsAtTheNodesSlot) {
  tick::Set(100000);  // the 10 s cycle of tick/10 is not whole across the wrap
  Steady();
  Run(35000);
  std::vector<Sent> shorts = Of(kAdvertShort);
  ASSERT_GE(shorts.size(), 3u);
  // The first comes after the random start-up wait, then each at the slot.
  for (size_t i = 1; i < shorts.size(); ++i) EXPECT_EQ(shorts[i].tick / 10 % 1000, 299u);
  EXPECT_EQ(shorts[2].tick - shorts[1].tick, 10000u);
  EXPECT_TRUE(Of(kAdvertFull).empty());
  for (const Sent& s : shorts) EXPECT_TRUE(s.sources.empty());
}

// The 10 s cycle of tick/10 starts again at 0 when the counter wraps; the
// short adverts keep to the slot on both sides, whether the slot comes again
// sooner after the wrap than a whole cycle (ADTS 42, 1) or later (730, 1000).
TEST_F(Schedule, ShortAdvertsKeepTheSlotAcrossTheWrap) {
  for (uint32_t adts : {42u, 1u, 730u, 1000u}) {
    sent.clear();
    ADTS = adts;
    tick::Set(0xFFFFFFFFu - 25000u);
    Steady();
    Run(60000);
    std::vector<Sent> shorts = Of(kAdvertShort);
    ASSERT_GE(shorts.size(), 5u) << adts;
    bool wrapped = false;
    for (size_t i = 1; i < shorts.size(); ++i) {  // the first follows the random start-up wait
      EXPECT_EQ(shorts[i].tick / 10 % 1000, adts - 1) << "ADTS " << adts << ", advert " << i;
      EXPECT_EQ(shorts[i].tick % 10, 0u) << "ADTS " << adts << ", advert " << i;
      wrapped |= shorts[i].tick < shorts[i - 1].tick;
    }
    EXPECT_TRUE(wrapped) << adts;
  }
}

// Passes woken only by their own timer reach every slot check within the
// millisecond it falls due, random waits (whole microseconds) included: a
// wait never ends a fraction of a millisecond early, which would leave the
// check to the next pass, 20 ms later.
TEST_F(Schedule, RandomSlotChecksComeWhenDue) {
  ADTS = 0;
  Steady();
  int checks = 0;
  for (uint32_t end = GetTickCount() + 60000; int32_t(end - GetTickCount()) > 0;) {
    uint32_t since = g_schedule.last_slot_check;
    uint64_t due_us = g_schedule.slot_wait;
    uint32_t now = GetTickCount();
    schedule_adverts(now);
    if (g_schedule.last_slot_check != since) {
      ++checks;
      uint64_t waited_us = uint64_t(now - since) * 1000u;
      EXPECT_GE(waited_us, due_us);
      EXPECT_LT(waited_us - due_us, 1000u);
    }
    tick::Advance(schedule_wait(now));
    listener.Take();
  }
  EXPECT_GE(checks, 4);
}

// A node with a slot keeps to the slot's start however late its passes run
// (here 3 ms each): the checks do not creep through the slot and past its end.
TEST_F(Schedule, SlotChecksKeepToTheSlotStart) {
  tick::Set(100000);  // the 10 s cycle of tick/10 is not whole across the wrap
  Steady();
  std::vector<uint32_t> checks;
  for (uint32_t end = GetTickCount() + 200000; int32_t(end - GetTickCount()) > 0;) {
    uint32_t now = GetTickCount();
    schedule_adverts(now);
    for (auto& msg : listener.Take()) {
      if (msg->GetInt8(adv::ADVT) == kAdvertShort) checks.push_back(now);
    }
    tick::Advance(schedule_wait(now) + 3);
  }
  ASSERT_GE(checks.size(), 19u);
  for (size_t i = 1; i < checks.size(); ++i) {
    EXPECT_GE(checks[i] % 10000, 2990u) << i;
    EXPECT_LE(checks[i] % 10000, 2993u) << i;
  }
}

TEST_F(Schedule, SlotCheckAdoptsANewInterfaceAndAHostNameChange) {
  node_state_valid = true;
  schedule_start(GetTickCount());
  Run(11000);  // the first slot check: INIP differs from membership_interface (0)
  EXPECT_EQ(membership_interface, kLoopback);
  std::vector<Sent> full = Of(kAdvertFull);
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0].advv, 1u);
  EXPECT_EQ(g_schedule.rejoin_result, 0);

  strcpy(g_node.ATRN, "renamed");
  sent.clear();
  Run(10000);
  full = Of(kAdvertFull);
  ASSERT_EQ(full.size(), 3u);
  EXPECT_EQ(full[0].advv, 2u);
  EXPECT_NE(std::string(g_node.ATRN), "renamed");
}

TEST_F(Schedule, OneFullRequestAcceptedPerSlotCheck) {
  Steady();
  CMessage request;
  request.SetSender(0x0A000005);
  dbg_adv = 1;
  Captured capture;
  handle_full_request(&request);  // no slot check yet
  Run(10500);                     // one slot check (a short advert)
  handle_full_request(&request);
  handle_full_request(&request);
  std::string out = capture.TakeOut();
  dbg_adv = 0;
  EXPECT_EQ(out.find("Full req from 10.0.0.5 accepted"),
            out.rfind("Full req from 10.0.0.5 accepted"));
  size_t first_ignored = out.find("tolvanadvd Full req from 10.0.0.5 ignored\n");
  size_t accepted = out.find("tolvanadvd Full req from 10.0.0.5 accepted\n");
  size_t second_ignored = out.rfind("tolvanadvd Full req from 10.0.0.5 ignored\n");
  ASSERT_NE(accepted, std::string::npos) << out;
  EXPECT_LT(first_ignored, accepted);
  EXPECT_GT(second_ignored, accepted);

  sent.clear();
  Run(200);
  std::vector<Sent> full = Of(kAdvertFull);
  ASSERT_EQ(full.size(), 3u);  // at once, from the first source, pieces 50 ms apart
  EXPECT_EQ(full[0].sources.front(), 1);
  EXPECT_EQ(full[2].tick - full[0].tick, 100u);
}

TEST_F(Schedule, FailedRejoinIsRetriedEvery2500ms) {
  Steady();
  g_node.INIP = 0xC6120001;  // 198.18.0.1: no such interface here
  membership_interface = g_node.INIP;
  Captured capture;
  note_node_change(GetTickCount());
  EXPECT_NE(g_schedule.rejoin_result, 0);
  std::vector<uint32_t> rejoins{g_schedule.last_rejoin};
  for (int i = 0; i < 200; ++i) {
    Run(50);
    if (g_schedule.last_rejoin != rejoins.back()) rejoins.push_back(g_schedule.last_rejoin);
  }
  std::string err = capture.TakeErr();
  ASSERT_GE(rejoins.size(), 3u);
  for (size_t i = 1; i < rejoins.size(); ++i) {
    EXPECT_GE(rejoins[i] - rejoins[i - 1], 2500u);
    EXPECT_LE(rejoins[i] - rejoins[i - 1], 3500u);  // the next pass after 2500 ms
  }
  // One line per socket for the first failure; the retries that fail the
  // same way add none.
  size_t first = err.find(") join 239.192.255.3: ");
  ASSERT_NE(first, std::string::npos) << err;
  size_t second = err.find(") join 239.192.255.3: ", first + 1);
  ASSERT_NE(second, std::string::npos) << err;
  EXPECT_EQ(err.find(") join 239.192.255.3: ", second + 1), std::string::npos) << err;

  // The interface comes up: the next retry joins, and says so.
  g_node.INIP = kLoopback;
  Captured later;
  Run(3000);
  std::string out = later.TakeOut();
  EXPECT_EQ(g_schedule.rejoin_result, 0);
  EXPECT_NE(out.find(") join 239.192.255.3 on 127.0.0.1 ok\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("leave"), std::string::npos) << out;  // nothing was held to leave
}

}  // namespace
