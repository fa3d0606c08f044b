#include "platform/syslog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <string>

#include "tests/support/syslog_sink.h"

namespace {

TEST(Syslog, RecordWithTwoInsertionStrings) {
  char path[64];
  int sink = OpenSyslogSink("record", path, sizeof path);
  ASSERT_GE(sink, 0);

  SyslogSource* source = syslog_open("tolvanadvd");
  ASSERT_NE(source, nullptr);
  const char* strings[] = {"tolvanadvd error: 0", "SetServiceStatus"};
  EXPECT_EQ(syslog_report(source, EVENT_ERROR, 4, 0x40000104, strings, 2), 0);
  syslog_close(source);

  char buffer[1024];
  ssize_t n = recv(sink, buffer, sizeof buffer, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  std::string record(buffer, n);
  // The header journald and rsyslog parse: priority, local time, identifier[pid].
  std::string header =
      "<27>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\\d "
      "\\d\\d:\\d\\d:\\d\\d tolvanadvd\\[" +
      std::to_string(getpid()) + "\\]: ";
  EXPECT_TRUE(
      std::regex_match(record, std::regex(header + "\\[event id=\"0x40000104\" category=\"4\" "
                                                   "strings=\"2\"\\] "
                                                   "tolvanadvd error: 0\nSetServiceStatus")))
      << record;
  close(sink);
  unlink(path);
}

TEST(Syslog, NoSocketNoSource) {
  setenv("TOLVAN_SYSLOG_SOCKET", "/tmp/tolvan-no-such-socket", 1);
  errno = 0;
  EXPECT_EQ(syslog_open("tolvanadvd"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// A system log that stops reading never holds the caller: a record that finds
// its queue full is reported as failed at once, and once the log reads again
// a later record goes out.
TEST(Syslog, LogThatIsNeverReadDoesNotHoldTheCaller) {
  char path[64];
  int sink = OpenSyslogSink("full", path, sizeof path);
  ASSERT_GE(sink, 0);
  SyslogSource* source = syslog_open("tolvanadvd");
  ASSERT_NE(source, nullptr);

  const char* strings[] = {"tolvanadvd server RUDP:WaitForMsg failed with error: 9003\r\n"};
  auto reports = std::async(std::launch::async, [&] {
    int failed = 0, last = 0;
    for (int i = 0; i < 1000; ++i) {
      last = syslog_report(source, EVENT_ERROR, 4, 0x40000103, strings, 1);
      if (last != 0) ++failed;
    }
    return std::make_pair(failed, last);
  });
  if (reports.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    close(sink);  // lets a held sender go, so that the test can end
    FAIL() << "a record to a log that is never read held the caller";
  }
  auto [failed, last] = reports.get();
  EXPECT_GT(failed, 0);
  EXPECT_EQ(last, EAGAIN);

  char buffer[1024];
  while (recv(sink, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
  EXPECT_EQ(syslog_report(source, EVENT_ERROR, 4, 0x40000103, strings, 1), 0);
  syslog_close(source);
  close(sink);
  unlink(path);
}

}  // namespace
