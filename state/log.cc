// log_message and dbg_time: the daemon's diagnostic output.
#include "state/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/syslog.h"
#include "state/identity.h"

namespace {

constexpr uint32_t kLogEventId = 0x40000103;
constexpr uint16_t kLogCategory = 4;

enum class SourceState { kNotTried, kFailed, kOpen };
SourceState g_source_state = SourceState::kNotTried;
SyslogSource* g_source = nullptr;

uint16_t EventType(int level) {
  if (level == LOG_LEVEL_ERROR) return EVENT_ERROR;
  if (level == LOG_LEVEL_WARNING) return EVENT_WARNING;
  return EVENT_INFORMATION;
}

FILE* Stream(int level) {
  if (level == LOG_LEVEL_ERROR) return stderr;
  if (level == LOG_LEVEL_WARNING || level == LOG_LEVEL_INFO) return stdout;
  return nullptr;
}

// Opens the system log on the first call; remembers a failure for good.
bool SourceOpen() {
  if (g_source_state == SourceState::kNotTried) {
    g_source = syslog_open(SERVICE_NAME);
    if (g_source) {
      g_source_state = SourceState::kOpen;
    } else {
      g_source_state = SourceState::kFailed;
      printf("RegisterEventSource failed with error: %d\n", errno);
    }
  }
  return g_source_state == SourceState::kOpen;
}

}  // namespace

void log_message(int level, const char* format, ...) {
  char text[4096] = "";  // stays empty if the format cannot be rendered at all
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);

  if (FILE* stream = Stream(level)) {
    fputs(text, stream);
    fflush(stream);
  }
  if (!SourceOpen()) return;
  const char* strings[] = {text};
  int error = syslog_report(g_source, EventType(level), kLogCategory, kLogEventId, strings, 1);
  if (error != 0) printf("ReportEvent failed with error: %d\n", error);
}

extern "C" const char* dbg_time() {
  static char stamp[32];
  LocalTime t = local_time_now();
  snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day,
           t.hour, t.minute, t.second, t.millisecond);
  return stamp;
}

void log_reset() {
  if (g_source) syslog_close(g_source);
  g_source = nullptr;
  g_source_state = SourceState::kNotTried;
}
