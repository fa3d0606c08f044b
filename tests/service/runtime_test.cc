// Status reports, the control handler, the stop signal and the event records
// of the service runtime, with a real notify socket and a real syslog socket.
#include "service/runtime.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/event.h"
#include "platform/service_dispatcher.h"
#include "platform/syslog.h"
#include "service/event_log.h"
#include "state/identity.h"
#include "tests/service/service_test_util.h"

namespace {

using namespace svcmgr;

class RuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("NOTIFY_SOCKET", (dir_.path() + "/notify").c_str(), 1);
    setenv("TOLVAN_SYSLOG_SOCKET", (dir_.path() + "/log").c_str(), 1);
    status_handle = RegisterControlHandler(SERVICE_NAME, service_ctrl_handler);
    ASSERT_NE(status_handle, 0u);
  }
  svctest::TempDir dir_;
  svctest::DatagramSink notify_{dir_.path() + "/notify"};
  svctest::DatagramSink log_{dir_.path() + "/log"};
};

TEST_F(RuntimeTest, PendingReportsCountCheckpointsOthersCarryZero) {
  struct Step {
    uint32_t state, hint, check_point, accepted;
    const char* sent;
  };
  const Step steps[] = {
      {SERVICE_START_PENDING, 3000, 1, 0, "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000"},
      {SERVICE_RUNNING, 0, 0, SERVICE_ACCEPT_STOP, "READY=1\nSTATUS=Running"},
      {SERVICE_STOP_PENDING, 10000, 2, SERVICE_ACCEPT_STOP,
       "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=10000000"},
      {SERVICE_STOP_PENDING, 10000, 3, SERVICE_ACCEPT_STOP,
       "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=10000000"},
      {SERVICE_STOPPED, 0, 0, SERVICE_ACCEPT_STOP, "STATUS=Stopped"},
  };
  for (const Step& s : steps) {
    EXPECT_TRUE(report_status(s.state, 0, s.hint));
    EXPECT_EQ(service_status.current_state, s.state);
    EXPECT_EQ(service_status.check_point, s.check_point);
    EXPECT_EQ(service_status.controls_accepted, s.accepted);
    EXPECT_EQ(service_status.wait_hint, s.hint);
    EXPECT_EQ(notify_.Receive(), s.sent);
  }
}

TEST_F(RuntimeTest, InterrogationReReportsTheCurrentState) {
  report_status(SERVICE_RUNNING, 0, 0);
  notify_.Receive();
  service_ctrl_handler(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(service_status.current_state, SERVICE_RUNNING);
  EXPECT_EQ(service_status.check_point, 0u);
  EXPECT_EQ(notify_.Receive(), "READY=1\nSTATUS=Running");

  report_status(SERVICE_START_PENDING, 0, 3000);  // checkpoint 1
  service_ctrl_handler(SERVICE_CONTROL_INTERROGATE);
  EXPECT_EQ(service_status.check_point, 2u);
  EXPECT_EQ(service_status.wait_hint, 0u);
}

TEST_F(RuntimeTest, StopControlReportsStopPendingAndSetsTheStopEvent) {
  service_ctrl_handler(SERVICE_CONTROL_STOP);  // no event yet: only the report
  EXPECT_EQ(service_status.current_state, SERVICE_STOP_PENDING);
  Event* stop = event_create(STOP_EVENT_NAME);
  EXPECT_FALSE(event_take(stop));
  service_ctrl_handler(SERVICE_CONTROL_STOP);
  EXPECT_TRUE(event_take(stop));
  EXPECT_EQ(service_status.wait_hint, 10000u);
  event_close(stop);
}

TEST_F(RuntimeTest, FailedReportRecordsAnErrorEventWithItsCode) {
  status_handle = 0;  // as if no handler were registered
  EXPECT_FALSE(report_status(SERVICE_RUNNING, 0, 0));
  std::string record = log_.Receive();
  EXPECT_EQ(record.rfind("<27>", 0), 0u) << record;
  EXPECT_NE(record.find("id=\"0x40000104\""), std::string::npos) << record;
  EXPECT_NE(record.find("tolvanadvd error: 9\nSetServiceStatus"), std::string::npos) << record;
  EXPECT_EQ(last_event_error.load(), static_cast<uint32_t>(EBADF));
}

TEST_F(RuntimeTest, EventRecordsCarryTheLastErrorAndAreSkippedInTheDebugRun) {
  log_event(EVENT_INFORMATION, "Started", 0);
  std::string record = log_.Receive();
  EXPECT_EQ(record.rfind("<30>", 0), 0u) << record;  // daemon facility, information
  EXPECT_NE(record.find("category=\"4\""), std::string::npos) << record;
  EXPECT_NE(record.find("tolvanadvd error: 0\nStarted"), std::string::npos) << record;

  debug_mode = true;
  log_event(EVENT_INFORMATION, "Stopped", ENOENT);
  EXPECT_EQ(log_.Receive(200), "");
  EXPECT_EQ(last_event_error.load(), 0u);
  EXPECT_TRUE(report_status(SERVICE_RUNNING, 0, 0));
  EXPECT_EQ(notify_.Receive(200), "");
  debug_mode = false;
}

}  // namespace
