// The platform's sockets under the loop's waits, on loopback datagrams, the
// same on every system: the wait ends on input until it is read, on the stop
// event first, and on the time-out in simulated time through the wrap; a
// datagram too long for its buffer is consumed and reported as EMSGSIZE;
// batch reads hand out every datagram in order; failures carry POSIX codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/socket.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kPort = 40417;
constexpr uint16_t kPeerPort = 40418;

class SocketWait : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socket_startup(), 0);
    stop = event_create(nullptr);
    ASSERT_NE(stop, nullptr);
    fd = socket_open(false);
    peer = socket_open(false);
    ASSERT_GE(fd, 0);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(socket_bind(fd, kLoopback, kPort), 0) << errno;
    ASSERT_EQ(socket_bind(peer, kLoopback, kPeerPort), 0) << errno;
  }
  void TearDown() override {
    event_close(stop);
    if (fd >= 0) socket_close(fd);
    if (peer >= 0) socket_close(peer);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(socket_send_to(peer, kLoopback, kPort, text.data(), int(text.size())),
              int(text.size()));
  }
  WaitResult Wait(uint32_t ms, bool* ready) {
    int fds[2] = {-1, fd};  // a closed slot is skipped
    return wait_for_input(stop, fds, 2, ms, ready);
  }
  Event* stop = nullptr;
  int fd = -1;
  int peer = -1;
};

TEST_F(SocketWait, EndsOnInputUntilReadOnStopFirstAndOnTheTimeOut) {
  tick::UseManual(0xFFFFFFFFu - 50u);
  bool ready[2] = {true, true};
  EXPECT_EQ(Wait(1000, ready), WaitResult::kTimeout);
  EXPECT_EQ(GetTickCount(), 949u);  // the whole wait passed, through the wrap
  EXPECT_FALSE(ready[0] || ready[1]);

  Send("one");
  EXPECT_EQ(Wait(1000, ready), WaitResult::kInput);
  EXPECT_FALSE(ready[0]);
  EXPECT_TRUE(ready[1]);
  EXPECT_EQ(Wait(1000, ready), WaitResult::kInput);  // unread data wakes every wait
  EXPECT_EQ(GetTickCount(), 949u);

  event_set(stop);
  EXPECT_EQ(Wait(1000, ready), WaitResult::kStop);   // the stop event wins
  EXPECT_EQ(Wait(1000, ready), WaitResult::kInput);  // and that wait took it

  char buffer[16];
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_EQ(socket_receive_from(fd, buffer, sizeof buffer, &address, &port), 3);
  EXPECT_EQ(address, kLoopback);
  EXPECT_EQ(port, kPeerPort);
  EXPECT_EQ(Wait(20, ready), WaitResult::kTimeout);
  EXPECT_EQ(wait_readable(fd, 30), 0);
  EXPECT_EQ(GetTickCount(), 999u);
  int fds[2] = {-1, fd};
  EXPECT_EQ(poll_ready(fds, 2, ready), 0);
  Send("two");
  EXPECT_EQ(wait_readable(fd, 30), 1);
  EXPECT_EQ(poll_ready(fds, 2, ready), 1);
  EXPECT_TRUE(ready[1]);
}

TEST_F(SocketWait, TooLongDatagramIsConsumedAsEmsgsize) {
  tick::UseManual(0);
  Send("0123456789");
  ASSERT_EQ(wait_readable(fd, 1000), 1);
  char buffer[4];
  uint32_t address = 0;
  uint16_t port = 0;
  errno = 0;
  EXPECT_EQ(socket_receive_from(fd, buffer, sizeof buffer, &address, &port), -1);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(wait_readable(fd, 0), 0);  // gone with the failed read
}

TEST_F(SocketWait, BatchReadsHandOutEveryDatagramInOrder) {
  tick::UseManual(0);
  Send("a");
  Send("bb");
  Send("0123456789");  // longer than a slot
  ASSERT_EQ(wait_readable(fd, 1000), 1);
  constexpr uint32_t kSlot = 4;
  uint8_t slots[16 * kSlot];
  SocketDatagram read[16];
  std::vector<std::string> got;
  std::vector<bool> truncated;
  for (int calls = 0; calls < 10 && got.size() < 3; ++calls) {
    int count = socket_receive_batch(fd, slots, kSlot, 16, read);
    ASSERT_GE(count, 0) << errno;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(read[i].address, kLoopback);
      EXPECT_EQ(read[i].port, kPeerPort);
      uint32_t length = read[i].length < kSlot ? read[i].length : kSlot;
      got.emplace_back(reinterpret_cast<char*>(slots + i * kSlot), length);
      truncated.push_back(read[i].truncated);
    }
    if (count == 0) (void)wait_readable(fd, 100);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "bb", "0123"}));
  EXPECT_EQ(truncated, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(socket_receive_batch(fd, slots, kSlot, 16, read), 0);  // nothing queued
}

TEST_F(SocketWait, FailuresCarryPosixCodes) {
  int second = socket_open(false);
  ASSERT_GE(second, 0);
  errno = 0;
  EXPECT_EQ(socket_bind(second, kLoopback, kPort), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(socket_close(second), 0);
  const std::string text = socket_error_text(EADDRINUSE);  // one line, for the log
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Unknown"), std::string::npos) << text;

  int stream = socket_open(true);
  ASSERT_GE(stream, 0);
  errno = 0;
  EXPECT_EQ(socket_connect(stream, kLoopback, kPort), -1);  // nobody listens
  EXPECT_EQ(errno, ECONNREFUSED);
  socket_close(stream);

  int value = 0;
  EXPECT_EQ(socket_get_option(fd, SocketOption::kReceiveBuffer, &value), 0);
  EXPECT_GT(value, 0);
  EXPECT_EQ(socket_set_option(fd, SocketOption::kMulticastTtl, 3), 0);
  EXPECT_EQ(socket_membership(fd, true, 0xEFC0FF03, kLoopback), 0) << errno;
  EXPECT_EQ(socket_membership(fd, false, 0xEFC0FF03, kLoopback), 0) << errno;
}

}  // namespace
