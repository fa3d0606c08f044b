#include "state/log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "tests/support/capture.h"

namespace {

// A syslog socket of the test's own, named by TOLVAN_SYSLOG_SOCKET.
class SyslogSink {
 public:
  SyslogSink() {
    snprintf(path_, sizeof path_, "/tmp/tolvan-syslog-%d", getpid());
    unlink(path_);
    fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path_);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    setenv("TOLVAN_SYSLOG_SOCKET", path_, 1);
  }
  ~SyslogSink() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(path_);
  }
  std::string Next() {
    char buffer[8192];
    ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, n) : std::string();
  }

 private:
  char path_[64];
  int fd_ = -1;
};

// "<PRI>Mmm dd hh:mm:ss tolvanadvd[pid]: " then the event element and the text.
void ExpectRecord(const std::string& record, int pri, const std::string& text) {
  std::regex header(
      "^<" + std::to_string(pri) + ">[A-Z][a-z]{2} [ 123]\\d \\d\\d:\\d\\d:\\d\\d tolvanadvd\\[" +
      std::to_string(getpid()) + "\\]: \\[event id=\"0x40000103\" category=\"4\"\\] ");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(record, m, header)) << record.substr(0, 200);
  EXPECT_EQ(record.substr(m.length()), text);
}

TEST(LogMessage, StreamAndRecordByLevel) {
  SyslogSink sink;
  Captured streams;
  log_message(LOG_LEVEL_ERROR, "%s failed err=%d\n", "tolvanadvd", 98);
  log_message(LOG_LEVEL_WARNING, "warn\n");
  log_message(LOG_LEVEL_INFO, "info %u\n", 7u);
  log_message(3, "quiet\n");
  EXPECT_EQ(streams.Err(), "tolvanadvd failed err=98\n");
  EXPECT_EQ(streams.Out(), "warn\ninfo 7\n");
  ExpectRecord(sink.Next(), 27, "tolvanadvd failed err=98\n");  // daemon.err
  ExpectRecord(sink.Next(), 28, "warn\n");                      // daemon.warning
  ExpectRecord(sink.Next(), 30, "info 7\n");                    // daemon.info
  ExpectRecord(sink.Next(), 30, "quiet\n");                     // higher levels: information
}

TEST(LogMessage, ArgumentsAreNotFormattedTwiceAndLongTextIsCut) {
  SyslogSink sink;
  Captured streams;
  log_message(LOG_LEVEL_INFO, "%s joined\n", "host%s%n%d");
  EXPECT_EQ(streams.Out(), "host%s%n%d joined\n");
  ExpectRecord(sink.Next(), 30, "host%s%n%d joined\n");

  std::string long_text(5000, 'x');
  log_message(LOG_LEVEL_ERROR, "%s", long_text.c_str());
  EXPECT_EQ(streams.Err(), std::string(4095, 'x'));
  ExpectRecord(sink.Next(), 27, std::string(4095, 'x'));
}

TEST(LogMessage, MissingSystemLogIsReportedOnceOnly) {
  setenv("TOLVAN_SYSLOG_SOCKET", "/tmp/tolvan-no-such-socket", 1);
  Captured streams;
  log_message(LOG_LEVEL_INFO, "one\n");
  log_message(LOG_LEVEL_INFO, "two\n");
  log_message(LOG_LEVEL_ERROR, "three\n");
  std::string out = streams.Out(), err = streams.Err();
  streams.Restore();
  EXPECT_EQ(out, "one\nRegisterEventSource failed with error: 2\ntwo\n");
  EXPECT_EQ(err, "three\n");
}

TEST(LogMessage, FailedReportIsPrintedAndLaterMessagesTryAgain) {
  auto sink = std::make_unique<SyslogSink>();
  Captured streams;
  log_message(LOG_LEVEL_INFO, "one\n");
  sink.reset();  // the system log goes away ...
  log_message(LOG_LEVEL_INFO, "two\n");
  sink = std::make_unique<SyslogSink>();  // ... and comes back
  log_message(LOG_LEVEL_INFO, "three\n");
  std::string out = streams.Out();
  streams.Restore();
  EXPECT_EQ(out, "one\ntwo\nReportEvent failed with error: 111\nthree\n");
  ExpectRecord(sink->Next(), 30, "three\n");
}

TEST(DbgTime, LocalTimeWithMilliseconds) {
  std::string stamp = dbg_time();
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}")))
      << stamp;
  EXPECT_EQ(dbg_time(), dbg_time());  // one static buffer
}

}  // namespace
