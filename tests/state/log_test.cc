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

#include "platform/tick.h"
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

// Lines of `text` and the sum of the counts that its summary lines give.
struct Tally {
  int lines = 0, summaries = 0;
  unsigned long left_out = 0;
};
Tally Count(const std::string& text, const std::string& summary_start) {
  Tally t;
  size_t at = 0;
  while ((at = text.find('\n', at)) != std::string::npos) {
    ++t.lines;
    ++at;
  }
  for (at = text.find(summary_start); at != std::string::npos;
       at = text.find(summary_start, at + 1)) {
    ++t.summaries;
    t.left_out += strtoul(text.c_str() + at + summary_start.size(), nullptr, 10);
  }
  return t;
}

// 20000 messages a second of one kind for 10 s: the first of each second are
// logged (the very first among them), the rest counted, one summary line per
// second, in the console and the system log alike; another kind in the
// middle is logged at once, and the last count comes out with the flush.
TEST(LogRepeated, BurstPerSecondThenOneSummaryLine) {
  SyslogSink sink;
  tick::UseManual(0xFFFFFFFFu - 4000);  // the wrap falls inside
  log_repeats_reset();
  LogRepeat junk{"junk datagram"};
  LogRepeat other{"other", LOG_LEVEL_INFO};
  Captured streams;
  int records = 0;
  auto drain = [&] {
    while (!sink.Next().empty()) ++records;
  };
  const int kPerMs = 20, kMs = 10000;
  for (int ms = 0; ms < kMs; ++ms) {
    for (int i = 0; i < kPerMs; ++i) log_repeated(junk, "junk %d\n", ms * kPerMs + i);
    if (ms == 2500) log_repeated(other, "other %d\n", ms);
    drain();
    tick::Advance(1);
  }
  log_repeats_flush();  // the last window is over
  log_repeats_flush();  // nothing more to say
  drain();
  const std::string err = streams.Err();
  const std::string out = streams.Out();
  streams.Restore();  // failures are printed on standard output
  EXPECT_EQ(err.rfind("junk 0\n", 0), 0u) << err.substr(0, 100);
  EXPECT_EQ(out, "other 2500\n");
  Tally t = Count(err, "tolvanadvd junk datagram: ");
  EXPECT_EQ(t.lines, 10 * int(kLogRepeatBurst) + 10);
  EXPECT_EQ(t.summaries, 10);
  EXPECT_EQ(t.left_out, static_cast<unsigned long>(kMs * kPerMs) - 10 * kLogRepeatBurst);
  EXPECT_EQ(records, t.lines + 1);

  // A kind quiet for a window logs its next message at once; a flush at the
  // stop gives the count of a window that is not over yet.
  Captured later;
  for (int i = 0; i < 8; ++i) log_repeated(junk, "late %d\n", i);
  log_repeats_flush(true);
  Tally late = Count(later.TakeErr(), "tolvanadvd junk datagram: ");
  EXPECT_EQ(late.lines, int(kLogRepeatBurst) + 1);
  EXPECT_EQ(late.left_out, 8 - kLogRepeatBurst);
}

TEST(DbgTime, LocalTimeWithMilliseconds) {
  std::string stamp = dbg_time();
  EXPECT_TRUE(
      std::regex_match(stamp, std::regex("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}")))
      << stamp;
  EXPECT_EQ(dbg_time(), dbg_time());  // one static buffer
}

}  // namespace
