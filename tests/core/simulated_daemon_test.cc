// The whole daemon on simulated time, driven between the passes of its loop
// (tick::SetAdvanceHook), against a routing daemon of the test's own and
// peers that the test plays:
// - the full advert that follows a routing change goes out 1000 ms after the
//   line arrived, also when the change came in the middle of a wait and a
//   slot check falls between;
// - genuine terminals keep their entries under a flood of full adverts from
//   made-up terminals, so their short adverts draw no full-information
//   request.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "advert/terminal_table.h"
#include "core/daemon.h"
#include "core/schedule.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "state/node_state.h"
#include "tests/support/group_listener.h"
#include "tests/support/routing_stub.h"

namespace {

// The node advertises to a port of the test's own: its spy server does not
// hear its own adverts (and ask itself for its full information).
constexpr uint16_t kAdvertPort = 5001;
constexpr char kNodeLines[] =
    "SET NIC_IPADDR:127.0.0.1 ADTS:42 UDPA:5001\nSRC 1 PSNM:One RTPA:239.192.0.1\n";

// Runs the daemon on a thread of the test with `step` called between its
// passes (on the loop's thread) until the step sets `stop`.
class SimulatedDaemon {
 public:
  using Step = std::function<void(uint32_t from, uint32_t to, uint64_t elapsed)>;

  bool Open() { return peer.ok() && OpenPeer(client) && router.Listen(); }

  int Run(const Step& step) {
    step_ = step;
    stop = event_create(nullptr);
    tick::UseManual(0xFFFFFFFFu - 30000);  // the wrap falls inside
    wait_set_frozen_grace(0);
    current_ = this;
    tick::SetAdvanceHook([](uint32_t from, uint32_t to) { current_->Hook(from, to); });
    int result = -1;
    std::thread daemon([&] {
      static const char* argv[] = {"tolvanadvd", nullptr};
      result = daemon_run(1, const_cast<char**>(argv), stop);
    });
    daemon.join();
    tick::SetAdvanceHook(nullptr);
    event_close(stop);
    return result;
  }

  GroupListener peer{kAdvertPort};  // what the node sends to the group
  CRUdpLayer3Client client;         // the peers' sends
  testnet::RoutingStub router;
  Event* stop = nullptr;

 private:
  void Hook(uint32_t from, uint32_t to) {
    if (to == from || busy_) return;
    busy_ = true;
    elapsed_ += to - from;
    if (!named_) {
      named_ = true;
      router.Serve(kNodeLines);
    }
    step_(from, to, elapsed_);
    if (elapsed_ > 600000) event_set(stop);  // a bound should the step never stop
    busy_ = false;
  }

  static inline SimulatedDaemon* current_ = nullptr;
  Step step_;
  uint64_t elapsed_ = 0;
  bool busy_ = false, named_ = false;
};

// A routing change that arrives during a wait, a slot check 200 to 800 ms
// later: the full advert still goes out exactly 1000 ms after the line came.
TEST(SimulatedDaemon, FullAdvertOneSecondAfterAChangeThatCameDuringAWait) {
  SimulatedDaemon d;
  ASSERT_TRUE(d.Open());
  bool changed = false;
  uint32_t change_at = 0, advv = 0;
  std::vector<uint32_t> short_at, full_at;
  int result = d.Run([&](uint32_t from, uint32_t to, uint64_t elapsed) {
    // What the pass that now waits sent, it sent at `from`.
    for (auto& msg : d.peer.Take(0)) {
      CMsg2* term = msg->GetMsg(adv::TERM);
      if (!changed || term == nullptr || term->GetInt32(adv::ADVV) != advv) continue;
      if (msg->GetInt8(adv::ADVT) == kAdvertShort) short_at.push_back(from);
      if (msg->GetInt8(adv::ADVT) == kAdvertFull) full_at.push_back(from);
    }
    if (!full_at.empty()) {
      event_set(d.stop);
      return;
    }
    if (changed || elapsed < 20000) return;
    const uint32_t slot_due = g_schedule.last_slot_check + g_schedule.slot_wait / 1000;
    const int32_t left = static_cast<int32_t>(slot_due - to);
    if (left < 200 || left > 800) return;
    ASSERT_TRUE(d.router.Send("SRC 1 PSNM:Renamed RTPA:239.192.0.1\n"));
    changed = true;
    change_at = to;  // read by the pass that this wait belongs to
    advv = g_node.ADVV + 1;
  });
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(changed);
  ASSERT_EQ(full_at.size(), 1u);
  EXPECT_EQ(full_at[0] - change_at, 1000u);
  ASSERT_EQ(short_at.size(), 1u);  // the slot check fell between
  EXPECT_LT(short_at[0] - change_at, 1000u);
}

// Three genuine terminals advertise every 10 s (a full advert first, then
// short ones) while made-up terminals flood the spy server with full adverts,
// each heard once, 200 in every wait of the loop, for a minute: the table
// fills and keeps replacing made-up terminals, and no genuine one is lost.
TEST(SimulatedDaemon, GenuineTerminalsStayUnderAFloodOfNewOnes) {
  SimulatedDaemon d;
  ASSERT_TRUE(d.Open());
  struct Genuine {
    uint16_t hwid;
    std::unique_ptr<GroupListener> requests;  // its request port
  };
  std::vector<Genuine> genuine;
  for (uint16_t i = 0; i < 3; ++i)
    genuine.push_back({static_cast<uint16_t>(0x51 + i), std::make_unique<GroupListener>(5101 + i)});
  for (Genuine& g : genuine) ASSERT_TRUE(g.requests->ok());
  auto send = [&](uint16_t hwid, uint32_t inip, uint16_t udpc, int type) {
    NodeState node;
    node_state_reset(node);
    node.INIP = inip;
    node.HWID = hwid;
    node.UDPC = udpc;
    node.ADVV = 3;
    node_slot(node, 1).PSID = hwid;
    node_slot(node, 1).FSID = 0xEFC00000u + hwid;
    CMessage msg;
    BuildAdvert(node, type, nullptr, &msg);
    return d.client.SendMsg(To(kLoopback, 4001), &msg, 0);
  };
  constexpr uint64_t kFloodStart = 12000, kFloodEnd = 72000;
  constexpr int kPerWait = 200;
  uint64_t next_genuine = 1000;
  uint32_t made_up = 0;
  int requests = 0, lost = 0;
  bool registered = false;
  int result = d.Run([&](uint32_t, uint32_t, uint64_t elapsed) {
    if (elapsed >= next_genuine) {
      for (size_t i = 0; i < genuine.size(); ++i) {
        const Genuine& g = genuine[i];
        ASSERT_TRUE(
            send(g.hwid, kLoopback, uint16_t(5101 + i), registered ? kAdvertShort : kAdvertFull));
      }
      registered = true;
      next_genuine = elapsed + 10000;
    }
    for (Genuine& g : genuine) {
      if (elapsed > 3000) requests += static_cast<int>(g.requests->Take(0).size());
      if (elapsed > 3000 && !FindTerminal(g_schedule.terminals, g.hwid, kLoopback)) ++lost;
    }
    if (elapsed >= kFloodStart && elapsed < kFloodEnd) {
      for (int i = 0; i < kPerWait; ++i, ++made_up) {
        ASSERT_TRUE(send(static_cast<uint16_t>(made_up), 0xC6120000u + made_up, 4000, kAdvertFull));
      }
    }
    if (elapsed >= kFloodEnd + 12000) event_set(d.stop);
  });
  printf("flood: %u made-up terminals, %d requests, %d looks found a genuine one gone\n", made_up,
         requests, lost);
  EXPECT_EQ(result, 0);
  EXPECT_GT(made_up, 10u * kMaxTerminals);
  EXPECT_EQ(TerminalCount(g_schedule.terminals), kMaxTerminals);  // the flood filled it
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(lost, 0);
}

}  // namespace
