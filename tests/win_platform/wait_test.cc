// The Windows waits where they differ from the poll(2) ones: a failed wait
// (a handle that is no socket) pauses ever longer and the stop event still
// wins after the pause; a stream whose peer closed wakes the wait through its
// close notification; the instance lock is a machine-wide named object.
#include "platform/wait.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>

#include "platform/event.h"
#include "platform/instance_lock.h"
#include "platform/socket.h"
#include "platform/win/tick_modes.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

TEST(WinWait, FailedWaitsPauseLongerEachTimeAndTheStopStillWins) {
  tick::UseManual(0xFFFFFFF0u);
  Event* stop = event_create(nullptr);
  ASSERT_NE(stop, nullptr);
  int gone = socket_open(false);
  ASSERT_GE(gone, 0);
  socket_close(gone);  // its number is no socket any more
  bool ready[1];
  const uint32_t pauses[] = {1, 2, 4, 8, 16, 32, 64, 100, 100};
  for (uint32_t pause : pauses) {
    const uint32_t before = tick::Now();
    errno = 0;
    EXPECT_EQ(wait_for_input(stop, &gone, 1, 1000, ready), WaitResult::kFailed);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(tick::Now() - before, pause);  // through the wrap
  }
  const uint32_t before = tick::Now();
  EXPECT_EQ(wait_for_input(stop, &gone, 1, 30, ready), WaitResult::kFailed);
  EXPECT_EQ(tick::Now() - before, 30u);  // never past the time-out
  event_set(stop);
  EXPECT_EQ(wait_for_input(stop, &gone, 1, 1000, ready), WaitResult::kStop);
  int fine = socket_open(false);
  ASSERT_EQ(socket_bind(fine, kLoopback, 40419), 0);
  EXPECT_EQ(wait_for_input(stop, &fine, 1, 10, ready), WaitResult::kTimeout);  // a wait that works
  const uint32_t after = tick::Now();
  EXPECT_EQ(wait_for_input(stop, &gone, 1, 1000, ready), WaitResult::kFailed);
  EXPECT_EQ(tick::Now() - after, 1u);  // the pause starts small again
  socket_close(fine);
  event_close(stop);
}

TEST(WinWait, PeerCloseWakesTheWait) {
  tick::UseManual(0);
  ASSERT_EQ(socket_startup(), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(kLoopback);
  addr.sin_port = htons(40420);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  int client = socket_open(true);
  ASSERT_EQ(socket_connect(client, kLoopback, 40420), 0);
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  Event* stop = event_create(nullptr);
  bool ready[1] = {true};
  EXPECT_EQ(wait_for_input(stop, &client, 1, 100, ready), WaitResult::kTimeout);
  EXPECT_EQ(socket_send(client, "x", 1), 1);
  closesocket(server);
  EXPECT_EQ(wait_for_input(stop, &client, 1, 5000, ready), WaitResult::kInput);
  EXPECT_TRUE(ready[0]);
  char c;
  EXPECT_EQ(socket_receive(client, &c, 1), 0);  // the peer closed
  event_close(stop);
  socket_close(client);
  closesocket(listener);
}

TEST(WinInstanceLock, OneDaemonPerMachine) {
  ASSERT_EQ(instance_lock_take("tolvan-lock-test"), 0);
  // The named object is there for every process: a second take sees it.
  HANDLE other = CreateMutexA(nullptr, FALSE, "Global\\tolvan-lock-test");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  CloseHandle(other);
  EXPECT_EQ(instance_lock_take("tolvan-lock-test"), EADDRINUSE);
  instance_lock_release();
  EXPECT_EQ(instance_lock_take("tolvan-lock-test"), 0);
  instance_lock_release();
  EXPECT_EQ(instance_lock_take(""), EINVAL);
  EXPECT_EQ(instance_lock_take("a\\b"), EINVAL);
}

}  // namespace
