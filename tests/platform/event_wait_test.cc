#include <gtest/gtest.h>
#ifndef _WIN32  // the socket pair below; tests/platform/socket_wait_test.cc waits on any system
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace {

TEST(Event, NamedEventIsSetFromAnotherThreadAndResetsByItself) {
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

  EXPECT_EQ(event_create("tolvanadvdStopEvent"), stop);  // same name, same event
  event_close(stop);
  event_close(stop);
  errno = 0;
  EXPECT_EQ(event_open("tolvanadvdStopEvent"), nullptr);  // gone with its last reference
  EXPECT_EQ(errno, ENOENT);
  Event* unnamed = event_create(nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_FALSE(event_take(unnamed));
  event_close(unnamed);
}

#ifndef _WIN32
class WaitForInput : public testing::Test {
 protected:
  void SetUp() override {
    stop = event_create(nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  }
  void TearDown() override {
    event_close(stop);
    close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
  }
  WaitResult Wait(uint32_t ms) { return wait_for_input(stop, fds, 2, ms); }
  Event* stop = nullptr;
  int pair[2] = {-1, -1};
  int fds[2] = {-1, -1};  // a closed slot is skipped
};

TEST_F(WaitForInput, EndsOnInputUntilReadOnCloseAndOnStopFirst) {
  tick::UseManual(0xFFFFFFFFu - 50u);
  fds[1] = pair[0];
  EXPECT_EQ(Wait(1000), WaitResult::kTimeout);
  EXPECT_EQ(GetTickCount(), 949u);  // simulated time moved by the whole wait, through the wrap

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  EXPECT_EQ(Wait(1000), WaitResult::kInput);
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // unread data wakes every wait
  EXPECT_EQ(GetTickCount(), 949u);

  event_set(stop);
  EXPECT_EQ(Wait(1000), WaitResult::kStop);   // the stop event wins
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // and was taken by that wait

  char c;
  ASSERT_EQ(read(pair[0], &c, 1), 1);
  close(pair[1]);
  pair[1] = -1;
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // the peer closed
  bool ready[2] = {};
  EXPECT_EQ(poll_ready(fds, 2, ready), 1);
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]);
}

TEST_F(WaitForInput, RealTimeWaitsTheTimeOut) {
  fds[0] = pair[0];
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(60), WaitResult::kTimeout);
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(55));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
}

#endif  // _WIN32

TEST(SleepMs, AdvancesSimulatedTime) {
  tick::UseManual(10);
  sleep_ms(500);
  EXPECT_EQ(GetTickCount(), 510u);
}

}  // namespace
