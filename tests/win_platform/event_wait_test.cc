// The loop's waits on Windows (WSAEventSelect onto one event, and
// WaitForMultipleObjects with the stop event): the same rules as on Linux,
// over loopback UDP and TCP sockets, with the tick counter frozen and moved
// through its wrap.
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/event.h"
#include "platform/tick.h"
#include "rudp/inet.h"
#include "tests/support/routing_stub.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

TEST(Event, NamedStopEventIsSetFromAnotherThreadAndResetsByItself) {
  tick::UseManual(0xFFFFFF00u);
  Event* stop = event_create("tolvanadvdStopEvent");
  ASSERT_NE(stop, nullptr);
  std::thread handler([] {
    Event* by_name = event_open("tolvanadvdStopEvent");
    ASSERT_NE(by_name, nullptr);
    EXPECT_TRUE(event_set(by_name));
    EXPECT_TRUE(event_set(by_name));  // setting twice is still one signal
    event_close(by_name);
  });
  handler.join();
  EXPECT_TRUE(wait_event(stop, 100));
  EXPECT_FALSE(wait_event(stop, 100));  // one wait took the signal
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u + 100u);
  // The same name reaches the same event (a handle of its own on Windows).
  Event* again = event_create("tolvanadvdStopEvent");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(event_set(again));
  EXPECT_TRUE(wait_event(stop, 100));
  event_close(again);
  event_close(stop);
  EXPECT_EQ(event_open("tolvanadvdStopEvent"), nullptr);  // gone with its last reference
}

class WaitForInput : public testing::Test {
 protected:
  void SetUp() override {
    stop = event_create(nullptr);
    ASSERT_EQ(receiver.Create(false), 0);
    ASSERT_EQ(receiver.Bind(47123, "127.0.0.1"), 0);
    ASSERT_EQ(sender.Create(false), 0);
    fds[1] = receiver.GetHandle();
  }
  void TearDown() override { event_close(stop); }
  WaitResult Wait(uint32_t ms) { return wait_for_input(stop, fds, 2, ms); }
  WaitResult Wait(uint32_t ms, bool* ready) { return wait_for_input(stop, fds, 2, ms, ready); }
  Event* stop = nullptr;
  CInetSocket receiver, sender;
  int fds[2] = {-1, -1};  // a closed slot is skipped
};

TEST_F(WaitForInput, EndsOnInputUntilReadAndOnStopFirst) {
  tick::UseManual(0xFFFFFFFFu - 50u);
  EXPECT_EQ(Wait(1000), WaitResult::kTimeout);
  EXPECT_EQ(GetTickCount(), 949u);  // simulated time moved by the whole wait, through the wrap

  CInetAddress to;
  to.SetAddress(kLoopback, 47123);
  ASSERT_EQ(sender.SendTo(to, "x", 1), 1);
  bool ready[2] = {true, false};
  EXPECT_EQ(Wait(1000, ready), WaitResult::kInput);
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]);
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // unread data wakes every wait
  EXPECT_EQ(GetTickCount(), 949u);

  event_set(stop);
  EXPECT_EQ(Wait(1000), WaitResult::kStop);   // the stop event wins
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // and was taken by that wait

  char c;
  CInetAddress from;
  ASSERT_EQ(receiver.ReceiveFrom(from, &c, 1), 1);
  EXPECT_EQ(Wait(1000), WaitResult::kTimeout);  // read: nothing left to wake on
  EXPECT_EQ(GetTickCount(), 1949u);
}

TEST_F(WaitForInput, AClosedStreamPeerIsInput) {
  tick::UseManual(0xFFFFFFF0u);
  testnet::RoutingStub peer;
  ASSERT_TRUE(peer.Listen(47124));
  CInetSocket stream;
  ASSERT_EQ(stream.Create(true), 0);
  CInetAddress to;
  to.SetAddress(kLoopback, 47124);
  ASSERT_EQ(stream.Connect(to), 0);
  for (int i = 0; i < 1000 && !peer.Accept(); ++i) std::this_thread::yield();
  ASSERT_TRUE(peer.connected());
  fds[1] = stream.GetHandle();
  EXPECT_EQ(Wait(100), WaitResult::kTimeout);
  peer.Drop();
  EXPECT_EQ(Wait(1000), WaitResult::kInput);
  char c;
  EXPECT_EQ(stream.Receive(&c, 1), 0);  // the peer's orderly close
}

TEST_F(WaitForInput, RealTimeWaitsTheTimeOut) {
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(60), WaitResult::kTimeout);
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(55));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

TEST(WaitReadable, OneSocketAlone) {
  tick::UseManual(0xFFFFFFFFu);
  CInetSocket receiver, sender;
  ASSERT_EQ(receiver.Create(false), 0);
  ASSERT_EQ(receiver.Bind(47125, "127.0.0.1"), 0);
  ASSERT_EQ(sender.Create(false), 0);
  EXPECT_EQ(wait_readable(receiver.GetHandle(), 10), 0);
  EXPECT_EQ(GetTickCount(), 9u);
  CInetAddress to;
  to.SetAddress(kLoopback, 47125);
  ASSERT_EQ(sender.SendTo(to, "y", 1), 1);
  EXPECT_EQ(wait_readable(receiver.GetHandle(), 1000), 1);
}

TEST(SleepMs, AdvancesSimulatedTimeThroughTheWrap) {
  tick::UseManual(0xFFFFFFFFu - 100u);
  sleep_ms(500);
  EXPECT_EQ(GetTickCount(), 399u);
}

}  // namespace
