// Churn of the routing link: the routing daemon goes away 1000 times, in the
// middle of a line, in the middle of a block, or while the daemon waits with
// nothing to read, and comes back each time with the node's whole state.
// After every reconnection the node state must be exactly what the new
// connection reported (no piece of a cut line applied, no block left open),
// and the daemon's descriptors and heap must stay as they were.
//
// The test plays the routing daemon between two passes of the daemon's loop,
// on the loop's own thread (tick::SetAdvanceHook), on simulated time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include "core/daemon.h"
#include "core/routing_parser.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "state/node_state.h"
#include "tests/support/capture.h"
#include "tests/support/routing_stub.h"

namespace {

constexpr int kCycles = 3000;
// The heap is compared from here to the end: until then the pools and the
// reused message storage still grow in steps to what the cycle's adverts
// need (some hundred bytes, at cycles that move with the timing of the
// daemon's reads); a leak would grow with every reconnection.
constexpr int kWarmCycles = 1000;
constexpr int kPatience = 50;  // passes a step may take

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

class Churn {
 public:
  Event* stop = nullptr;
  std::vector<std::string> faults;
  int cycles = 0, fds_early = 0, fds_late = 0;
  size_t heap_early = 0, heap_late = 0;

  bool Listen() { return stub_.Listen(); }

  void Step() {
    if (busy_) return;
    busy_ = true;
    if (++waited_ > kPatience) Fault("no progress");
    switch (phase_) {
      case kAwaitRequest:
        stub_.Accept();
        request_ += stub_.Read();
        if (request_.find("IP\nSET\nSRC\n") != std::string::npos) {
          stub_.Send(State(cycles));
          Next(kAwaitState);
        }
        break;
      case kAwaitState:
        if (StateIsRight(cycles)) Cut();
        break;
      case kIdle:
        if (waited_ >= 3) Drop();
        break;
      case kAwaitReconnect:
        if (stub_.Accept()) Reconnected();
        break;
    }
    busy_ = false;
  }

 private:
  enum Phase { kAwaitRequest, kAwaitState, kIdle, kAwaitReconnect };

  void Fault(const std::string& what) {
    if (faults.size() < 20) faults.push_back("cycle " + std::to_string(cycles) + ": " + what);
    if (what == "no progress") event_set(stop);
  }

  void Next(Phase phase) {
    phase_ = phase;
    waited_ = 0;
  }

  static std::string Name(int cycle, char which) { return "C" + std::to_string(cycle) + which; }

  // The whole state as a routing daemon reports it after a request.
  static std::string State(int cycle) {
    return "SET NIC_IPADDR:127.0.0.1 UDPC:4000\n"
           "SRC 1 PSNM:" +
           Name(cycle, 'a') +
           " RTPA:239.192.0.1\n"
           "SRC 2 PSNM:" +
           Name(cycle, 'b') +
           " RTPA:239.192.0.2\n"
           "SRC 4 PSNM:Four RTPA:239.192.0.4\n"
           "SRC 5 PSNM:Five RTPA:239.192.0.5\n";
  }

  bool StateIsRight(int cycle) {
    if (waited_ < kPatience && std::string(node_slot(g_node, 2).PSNM) != Name(cycle, 'b'))
      return false;  // not read yet
    bool right = std::string(node_slot(g_node, 1).PSNM) == Name(cycle, 'a') &&
                 std::string(node_slot(g_node, 2).PSNM) == Name(cycle, 'b') &&
                 std::string(node_slot(g_node, 4).PSNM) == "Four" &&
                 std::string(node_slot(g_node, 5).PSNM) == "Five" && g_node.INIP == 0x7F000001 &&
                 node_state_valid && !in_block;
    if (!right) Fault("the node state is not what the connection reported");
    return true;
  }

  // Cuts the link: in the middle of a line, of a block, or after a quiet while.
  void Cut() {
    switch (cycles % 3) {
      case 0:
        stub_.Send("SRC 5 PSNM:Cut RTPA:239.19");
        Drop();
        break;
      case 1:
        stub_.Send("BEGIN\nSRC 4 PSNM:InBlock RTPA:239.192.0.4\nSRC 2 PSNM:Half");
        Drop();
        break;
      default:
        Next(kIdle);
        break;
    }
  }

  void Drop() {
    stub_.Drop();
    Next(kAwaitReconnect);
  }

  void Reconnected() {
    if (++cycles == kWarmCycles) {
      fds_early = OpenDescriptors();
      heap_early = mallinfo2().uordblks;
    }
    if (cycles == kCycles) {
      fds_late = OpenDescriptors();
      heap_late = mallinfo2().uordblks;
      event_set(stop);
    }
    request_.clear();
    request_ += stub_.Read();
    Next(kAwaitRequest);
  }

  testnet::RoutingStub stub_;
  Phase phase_ = kAwaitRequest;
  std::string request_;
  int waited_ = 0;
  bool busy_ = false;
};

Churn* g_churn = nullptr;

TEST(Churn, ThousandsOfRoutingLinkDropsLeaveTheStateRightAndNothingBehind) {
  tick::UseManual(0xFFFFFFFFu - 600000u);
  Churn churn;
  ASSERT_TRUE(churn.Listen());
  churn.stop = event_create(nullptr);
  g_churn = &churn;
  wait_set_frozen_grace(0);
  tick::SetAdvanceHook([](uint32_t, uint32_t) { g_churn->Step(); });
  Captured capture;  // one "recv() failed" line per drop
  int result = -1;
  std::thread daemon([&] {
    static const char* argv[] = {"tolvanadvd", nullptr};
    result = daemon_run(1, const_cast<char**>(argv), churn.stop);
  });
  daemon.join();
  tick::SetAdvanceHook(nullptr);
  std::string err = capture.TakeErr();
  EXPECT_EQ(result, 0);
  for (const std::string& fault : churn.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(churn.cycles, kCycles);
  EXPECT_EQ(churn.fds_late, churn.fds_early);
#if !defined(__SANITIZE_ADDRESS__)
  // Flat: less than one byte per reconnection (a one-off allocation of the
  // runtime may fall in between).
  EXPECT_LE(churn.heap_late, churn.heap_early + (kCycles - kWarmCycles));
#endif
  printf("churn: %d reconnections, descriptors %d -> %d, heap in use %zu -> %zu bytes\n",
         churn.cycles, churn.fds_early, churn.fds_late, churn.heap_early, churn.heap_late);
  event_close(churn.stop);
}

}  // namespace
