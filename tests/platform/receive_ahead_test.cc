// The waits of a thread that receives a socket ahead: the same rules as the
// plain waits, nothing lost when more arrives than there are buffers,
// descriptors let go of when forgotten, and a ring whose waits the kernel
// refuses dropped without losing a datagram; and waits that keep failing
// pause rather than spin.
#ifndef _WIN32  // io_uring and seccomp: Linux alone (Windows reads plainly)
#include "platform/receive_ahead.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "rudp/inet.h"
#include "rudp/receive_batch.h"

namespace {

// A datagram socket on the loopback address; `port` 0 takes any.
int BoundUdp(uint16_t port = 0) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  return ntohs(at.sin_port);
}

void SendNumber(int from, uint16_t port, uint32_t number) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(from, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            ssize_t(sizeof number));
}

class ReceiveAhead : public testing::Test {
 protected:
  void SetUp() override {
    stop = event_create(nullptr);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ahead = BoundUdp();
    sender = BoundUdp();
    ASSERT_GE(ahead, 0);
    if (!receive_ahead(ahead)) GTEST_SKIP() << "this system has no waits that receive ahead";
    fds[0] = pair[0];
    fds[1] = ahead;
  }
  void TearDown() override {
    event_close(stop);
    for (int fd : {pair[0], pair[1], ahead, sender}) {
      if (fd < 0) continue;
      wait_forget(fd);
      close(fd);
    }
  }
  WaitResult Wait(uint32_t ms) { return wait_for_input(stop, fds, 2, ms, ready); }
  // Takes every datagram queued for the socket; their numbers in order.
  std::vector<uint32_t> TakeAll() {
    std::vector<uint32_t> numbers;
    CRUdpReceiveBatch batch;
    while (batch.Fill(ahead, 2048) > 0) {
      while (batch.Pending()) {
        CInetAddress from;
        uint32_t number = 0;
        EXPECT_EQ(batch.Take(from, reinterpret_cast<uint8_t*>(&number), sizeof number),
                  int(sizeof number));
        EXPECT_EQ(from.GetAddress(), INADDR_LOOPBACK);
        EXPECT_EQ(from.GetPort(), PortOf(sender));
        numbers.push_back(number);
      }
    }
    return numbers;
  }
  Event* stop = nullptr;
  int pair[2] = {-1, -1};
  int ahead = -1;
  int sender = -1;
  int fds[2] = {-1, -1};
  bool ready[2] = {};
};

TEST_F(ReceiveAhead, WaitsKeepThePlainRules) {
  tick::UseManual(0xFFFFFFFFu - 50u);
  EXPECT_EQ(Wait(1000), WaitResult::kTimeout);
  EXPECT_EQ(GetTickCount(), 949u);  // simulated time moved by the whole wait, through the wrap

  SendNumber(sender, PortOf(ahead), 7);
  for (int again = 0; again < 2; ++again) {  // a datagram not taken wakes every wait
    EXPECT_EQ(Wait(1000), WaitResult::kInput);
    EXPECT_FALSE(ready[0]);
    EXPECT_TRUE(ready[1]);
  }
  EXPECT_EQ(TakeAll(), std::vector<uint32_t>{7});
  EXPECT_EQ(Wait(1000), WaitResult::kTimeout);

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  for (int again = 0; again < 2; ++again) {  // unread data wakes every wait
    EXPECT_EQ(Wait(1000), WaitResult::kInput);
    EXPECT_TRUE(ready[0]);
    EXPECT_FALSE(ready[1]);
  }
  event_set(stop);
  EXPECT_EQ(Wait(1000), WaitResult::kStop);   // the stop event wins
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // and was taken by that wait
  char c;
  ASSERT_EQ(read(pair[0], &c, 1), 1);
  EXPECT_EQ(Wait(1000), WaitResult::kTimeout);  // read: no longer ready
  EXPECT_EQ(GetTickCount(), 949u + 2000u);

  close(pair[1]);
  pair[1] = -1;
  EXPECT_EQ(Wait(1000), WaitResult::kInput);  // the peer closed
  bool marks[2] = {};
  EXPECT_EQ(poll_ready(fds, 2, marks), 1);
  EXPECT_TRUE(marks[0]);
  EXPECT_FALSE(marks[1]);
  EXPECT_EQ(wait_readable(ahead, 100), 0);
  SendNumber(sender, PortOf(ahead), 8);
  EXPECT_EQ(wait_readable(ahead, 100), 1);
}

// More datagrams than buffers arrive before any is taken: the kernel keeps
// the rest, and every one comes out, in order.
TEST_F(ReceiveAhead, NothingIsLostBeyondTheBuffers) {
  const uint32_t count = 3 * kAheadDatagrams + 5;
  for (uint32_t n = 0; n < count; ++n) SendNumber(sender, PortOf(ahead), n);
  std::vector<uint32_t> got;
  while (got.size() < count && Wait(1000) == WaitResult::kInput) {
    for (uint32_t n : TakeAll()) got.push_back(n);
  }
  ASSERT_EQ(got.size(), count);
  for (uint32_t n = 0; n < count; ++n) EXPECT_EQ(got[n], n);
}

// A forgotten descriptor is let go of by the kernel when closed (the peer of
// a stream sees the end, the port is free again), and a new one under the
// same number is watched afresh.
TEST_F(ReceiveAhead, ForgottenDescriptorsAreLetGo) {
  EXPECT_EQ(Wait(0), WaitResult::kTimeout);  // both watched in the kernel now
  const uint16_t port = PortOf(ahead);
  const int number = ahead;
  wait_forget(ahead);
  close(ahead);
  ahead = BoundUdp(port);  // no SO_REUSEADDR: free only when really closed
  ASSERT_EQ(ahead, number);
  ASSERT_TRUE(receive_ahead(ahead));
  SendNumber(sender, port, 9);
  EXPECT_EQ(Wait(1000), WaitResult::kInput);
  EXPECT_EQ(TakeAll(), std::vector<uint32_t>{9});

  wait_forget(pair[0]);
  close(pair[0]);
  char c;
  EXPECT_EQ(read(pair[1], &c, 1), 0);  // the end of the stream, at once
  pair[0] = fds[0] = -1;
}

// The stop event of a wait may be closed on another thread, where this
// thread's waits cannot be told; a new event under its number still counts.
TEST_F(ReceiveAhead, AnEventUnderAReusedNumberIsSeen) {
  EXPECT_EQ(Wait(0), WaitResult::kTimeout);
  const int number = event_fd(stop);
  std::thread([this] { event_close(stop); }).join();
  stop = event_create(nullptr);
  ASSERT_EQ(event_fd(stop), number);
  event_set(stop);
  EXPECT_EQ(Wait(1000), WaitResult::kStop);
}

// Switched off, by the program or (each test runs as a process of its own)
// by the environment, sockets stay with the plain waits and reads.
TEST(ReceiveAheadOff, SocketsStayWithThePlainWaits) {
  int fd = BoundUdp();
  receive_ahead_enable(false);
  EXPECT_FALSE(receive_ahead(fd));
  EXPECT_FALSE(receiving_ahead(fd));
  receive_ahead_enable(true);
  setenv("TOLVAN_RECEIVE_AHEAD", "off", 1);
  EXPECT_FALSE(receive_ahead(fd));
  unsetenv("TOLVAN_RECEIVE_AHEAD");
  close(fd);
}

}  // namespace

// Installs a filter that answers the named system calls with EPERM, for the
// rest of this process (run it in a child).
bool Refuse(std::initializer_list<int> calls) {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  bool made = filter != nullptr;
  for (int call : calls)
    made = made && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0) == 0;
  made = made && seccomp_load(filter) == 0;
  seccomp_release(filter);
  return made;
}

// Runs `body` in a child process; its gtest failures decide the exit status.
void InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A ring whose waits the kernel starts to refuse is dropped within the wait
// that failed: what it had received comes out first, then the rest from the
// socket, in order; the waits go on on poll, time out and see the stop event.
TEST_F(ReceiveAhead, ARefusedWaitDropsTheRingAndLosesNothing) {
  for (uint32_t n = 1; n <= 3; ++n) SendNumber(sender, PortOf(ahead), n);
  ASSERT_EQ(Wait(1000), WaitResult::kInput);  // taken into the ring's buffers
  AheadDatagram first[1];
  ASSERT_EQ(receive_ahead_take(ahead, first, 1), 1);
  receive_ahead_release(first[0]);
  InChild([this] {
    ASSERT_TRUE(Refuse({__NR_io_uring_enter}));
    for (uint32_t n = 4; n <= 5; ++n) SendNumber(sender, PortOf(ahead), n);
    std::vector<uint32_t> got;
    for (int round = 0; round < 4 && got.size() < 4; ++round) {
      ASSERT_EQ(Wait(1000), WaitResult::kInput);
      for (uint32_t n : TakeAll()) got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(receive_path().path, ReceivePath::kDropped);
    EXPECT_EQ(receive_path().error, EPERM);
    EXPECT_FALSE(receiving_ahead(ahead));
    EXPECT_FALSE(receive_ahead(sender));  // no new socket for a dropped ring
    tick::UseManual(10);
    EXPECT_EQ(Wait(200), WaitResult::kTimeout);
    EXPECT_EQ(GetTickCount(), 210u);
    event_set(stop);
    EXPECT_EQ(Wait(1000), WaitResult::kStop);
  });
}

// Waits whose every poll fails pause a little longer each time in a row (on
// simulated time: the counter moves by each pause, never past the wait's own
// time-out), report the failure, and still see the stop event.
TEST(FailingWaits, PauseLongerEachTimeAndStillStop) {
  receive_ahead_enable(false);
  int fd = BoundUdp();
  Event* stop = event_create(nullptr);
  InChild([&] {
    ASSERT_TRUE(Refuse({__NR_poll, __NR_ppoll}));
    tick::UseManual(0);
    bool ready[1];
    std::vector<uint32_t> pauses;
    for (int i = 0; i < 9; ++i) {
      uint32_t before = GetTickCount();
      errno = 0;
      ASSERT_EQ(wait_for_input(stop, &fd, 1, 1000, ready), WaitResult::kFailed);
      EXPECT_EQ(errno, EPERM);
      pauses.push_back(GetTickCount() - before);
    }
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1, 2, 4, 8, 16, 32, 64, 100, 100}));
    EXPECT_EQ(wait_for_input(stop, &fd, 1, 30, ready), WaitResult::kFailed);
    EXPECT_EQ(GetTickCount(), 327u + 30u);  // the wait's own time-out bounds the pause
    event_set(stop);
    EXPECT_EQ(wait_for_input(stop, &fd, 1, 1000, ready), WaitResult::kStop);
  });
  event_close(stop);
  close(fd);
}
#endif  // _WIN32
