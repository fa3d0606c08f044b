// Notify datagrams on a real socket: the text of each status report, the
// socket name forms, and the watchdog's pace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/sd_notify.h"
#include "platform/service_dispatcher.h"
#include "platform/tick.h"
#include "platform/watchdog.h"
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

}  // namespace
