// Notify datagrams on a real socket: the text of each status report, the
// socket name forms, and the watchdog's pace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "advert/advert_fields.h"
#include "alloc/alloc_advert.h"
#include "core/alloc_housekeeping.h"
#include "platform/event.h"
#include "platform/sd_notify.h"
#include "platform/service_dispatcher.h"
#include "platform/tick.h"
#include "platform/watchdog.h"
#include "rudp/msg2.h"
#include "state/node_state.h"
#include "state/settings.h"
#include "tests/service/service_test_util.h"

namespace {

TEST(SdNotify, SendsToPathAndAbstractSockets) {
  svctest::TempDir dir;
  const std::string names[] = {dir.path() + "/notify",
                               "@tolvan-notify-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    svctest::DatagramSink sink(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    EXPECT_TRUE(sdnotify::Available());
    EXPECT_EQ(sdnotify::Send("READY=1\nSTATUS=Running"), 0) << name;
    EXPECT_EQ(sink.Receive(), "READY=1\nSTATUS=Running") << name;
  }
  setenv("NOTIFY_SOCKET", "relative/path", 1);
  EXPECT_EQ(sdnotify::Send("READY=1"), EINVAL);
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(sdnotify::Available());
  EXPECT_EQ(sdnotify::Send("READY=1"), ENOTCONN);
}

TEST(SdNotify, StatusReportTexts) {
  struct Case {
    uint32_t state, exit_code, hint;
    const char* text;
  };
  const Case cases[] = {
      {svcmgr::SERVICE_START_PENDING, 0, 3000, "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000"},
      {svcmgr::SERVICE_RUNNING, 0, 0, "READY=1\nSTATUS=Running"},
      {svcmgr::SERVICE_STOP_PENDING, 0, 10000,
       "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=10000000"},
      {svcmgr::SERVICE_STOP_PENDING, 0, 0, "STOPPING=1\nSTATUS=Stopping"},
      {svcmgr::SERVICE_STOPPED, 0, 0, "STATUS=Stopped"},
      {svcmgr::SERVICE_STOPPED, 5, 0, "STATUS=Stopped\nERRNO=5"},
  };
  for (const Case& c : cases) {
    svcmgr::ServiceStatus s;
    s.current_state = c.state;
    s.win32_exit_code = c.exit_code;
    s.wait_hint = c.hint;
    EXPECT_EQ(svcmgr::NotifyText(s), c.text);
  }
}

TEST(Watchdog, PingsAtMostOncePerHalfInterval) {
  svctest::TempDir dir;
  svctest::DatagramSink sink(dir.path() + "/notify");
  setenv("NOTIFY_SOCKET", (dir.path() + "/notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "2000000", 1);
  setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
  watchdog_reset();
  uint32_t now = 0xFFFFFFFFu - 500u;  // the pace holds across the wrap
  watchdog_pass(now);
  EXPECT_EQ(sink.Receive(1000), "WATCHDOG=1");
  watchdog_pass(now + 999);
  EXPECT_EQ(sink.Receive(50), "");
  watchdog_pass(now + 1000);
  EXPECT_EQ(sink.Receive(1000), "WATCHDOG=1");

  setenv("WATCHDOG_PID", "1", 1);  // meant for another process
  watchdog_reset();
  watchdog_pass(now + 5000);
  EXPECT_EQ(sink.Receive(50), "");
  unsetenv("WATCHDOG_PID");
  unsetenv("WATCHDOG_USEC");
  watchdog_reset();
  watchdog_pass(now + 9000);
  EXPECT_EQ(sink.Receive(50), "");
}

// The long waits: the test-mode answer delay and the wait between two
// attempts to reach the routing daemon, on simulated time.
TEST(Watchdog, LongWaitsKeepPinging) {
  svctest::TempDir dir;
  svctest::DatagramSink sink(dir.path() + "/notify");
  setenv("NOTIFY_SOCKET", (dir.path() + "/notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "2000000", 1);
  unsetenv("WATCHDOG_PID");
  watchdog_reset();
  tick::UseManual(0xFFFFFFFFu - 2500u);  // across the wrap
  auto pings = [&sink] {
    int n = 0;
    while (sink.Receive(20) == "WATCHDOG=1") ++n;
    return n;
  };

  // An allocation request from the server, answered 5 s late.
  node_state_reset(g_node);
  g_node.slots[0].PSID = 1;
  g_node.slots[0].FSID = 0xEFC00001u;
  testmode_delay = 5000;
  CMessage request;
  request.SetCode(adv::WRIN);
  CMsg2 item;
  item.SetCode(adv::INDI);
  item.SetInt64(adv::BUSY, 7);
  request.SetMsg(adv::SourceId(1), &item);
  SetAllocationAdvertSender([](CMessage*, CRUdpLayer3Client*, const RUdpAddr&, int) { return 0; });
  uint32_t start = GetTickCount();
  alloc_request_step(&request, true);
  SetAllocationAdvertSender(nullptr);
  EXPECT_EQ(GetTickCount() - start, 5000u);
  EXPECT_EQ(pings(), 5);  // at 0, 1, 2, 3 and 4 s
  testmode_delay = 0;

  Event* stop = event_create(nullptr);
  start = GetTickCount();
  EXPECT_FALSE(watchdog_wait_event(stop, 7500));
  EXPECT_EQ(GetTickCount() - start, 7500u);
  EXPECT_EQ(pings(), 8);
  event_set(stop);
  EXPECT_TRUE(watchdog_wait_event(stop, 7500));
  event_close(stop);

  unsetenv("WATCHDOG_USEC");  // no watchdog: one plain wait
  watchdog_reset();
  start = GetTickCount();
  watchdog_sleep_ms(3000);
  EXPECT_EQ(GetTickCount() - start, 3000u);
  EXPECT_EQ(pings(), 0);
}

}  // namespace
