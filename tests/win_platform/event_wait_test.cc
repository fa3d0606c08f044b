// The loop's waits on Windows (WSAEventSelect onto one event, and
// WaitForMultipleObjects with the stop event) in real time, and the wait on
// one socket alone; tests/platform/socket_wait_test.cc and wait_test.cc here
// hold the other rules.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "rudp/inet.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

TEST(WaitForInput, RealTimeWaitsTheTimeOut) {
  Event* stop = event_create(nullptr);
  CInetSocket receiver;
  ASSERT_EQ(receiver.Create(false), 0);
  ASSERT_EQ(receiver.Bind(47123, "127.0.0.1"), 0);
  int fds[2] = {-1, receiver.GetHandle()};  // a closed slot is skipped
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_input(stop, fds, 2, 60), WaitResult::kTimeout);
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, std::chrono::milliseconds(55));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  event_close(stop);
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
