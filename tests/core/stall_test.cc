// Nothing the daemon sends can hold its loop: a routing link whose send
// buffer is full and a system log that is never read make failed sends, and
// a stop still ends the run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "core/daemon.h"
#include "core/routing_link.h"
#include "platform/event.h"
#include "rudp/inet.h"
#include "rudp/rudp_packet.h"
#include "tests/rudp/raw_peer.h"
#include "tests/support/capture.h"
#include "tests/support/syslog_sink.h"

namespace {

using namespace std::chrono_literals;

TEST(Stall, FullRoutingLinkFailsTheSend) {
  // A routing daemon that accepts the link and never reads from it.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  CInetSocket link;
  ASSERT_EQ(routing_connect(link, INADDR_LOOPBACK, ntohs(addr.sin_port)), 0);
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  int small = 4096;  // fills after a few thousand requests
  setsockopt(link.GetHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

  Captured captured;
  auto sends = std::async(std::launch::async, [&] {
    for (int i = 0; i < 10000000; ++i) {
      if (routing_send(link, kRoutingRequest) != 0) return i;
    }
    return -1;
  });
  bool done = sends.wait_for(5s) == std::future_status::ready;
  if (!done) shutdown(link.GetHandle(), SHUT_RDWR);  // lets a held sender go
  int sent = sends.get();
  captured.Restore();
  ASSERT_TRUE(done) << "a send on a full routing link held the caller";
  EXPECT_GT(sent, 0);
  EXPECT_NE(captured.Err().find("bmrlib: send(IP\nSET\nSRC\n) failed err=11\n"), std::string::npos);
  close(peer);
  close(listener);
}

// The daemon logs the malformed packets (the first few of every second, then
// their count); with a system log that never reads, those records fail once
// its queue is full, the loop goes on, and a stop ends it.
TEST(Stall, SystemLogThatIsNeverReadLeavesTheStopWorking) {
  char path[64];
  int sink = OpenSyslogSink("stall", path, sizeof path);
  ASSERT_GE(sink, 0);

  Event* stop = event_create(nullptr);
  ASSERT_NE(stop, nullptr);
  Captured captured;
  auto run = std::async(std::launch::async, [&] {
    static const char* argv[] = {"tolvanadvd", "-testmode", "-testmode_INIP", "127.0.0.1", nullptr};
    return daemon_run(4, const_cast<char**>(argv), stop);
  });
  std::this_thread::sleep_for(300ms);  // the server is open
  RawPeer peer;
  for (uint32_t id = 1; id <= 300; ++id) {
    peer.SendTo(MakePacket(3, RUDP_DGRM, id, {}, /*version=*/9), 4000);  // refused, logged
    if (id % 10 == 0) std::this_thread::sleep_for(80ms);  // 2.4 s: lines of three seconds
  }
  std::this_thread::sleep_for(300ms);
  event_set(stop);
  bool stopped = run.wait_for(5s) == std::future_status::ready;
  if (!stopped) close(sink);  // lets a held daemon go, so that the test can end
  int result = run.get();
  captured.Restore();
  EXPECT_TRUE(stopped) << "the daemon did not stop";
  EXPECT_EQ(result, 0);
  std::string out = captured.Out();
  EXPECT_NE(out.find("ServiceStopEvent received\n"), std::string::npos);
  EXPECT_NE(out.find("ReportEvent failed with error: 11\n"), std::string::npos);
  event_close(stop);
  if (stopped) close(sink);
  unlink(path);
}

}  // namespace
