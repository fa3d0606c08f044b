// log_message and dbg_time: the daemon's diagnostic output.
#include "state/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/syslog.h"
#include "platform/tick.h"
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

LogRepeat* g_repeats = nullptr;  // every kind that has logged, linked through next

void WriteSummary(LogRepeat& kind) {
  if (kind.left_out == 0) return;
  const unsigned long count = kind.left_out;
  kind.left_out = 0;
  if (kind.console_only) {
    printf("%s %s: %lu more left out\n", SERVICE_NAME, kind.what, count);
    fflush(stdout);
  } else {
    log_message(kind.level, "%s %s: %lu more left out\n", SERVICE_NAME, kind.what, count);
  }
}

}  // namespace

bool log_repeat_allow(LogRepeat& kind) {
  if (!kind.listed) {
    kind.listed = true;
    kind.next = g_repeats;
    g_repeats = &kind;
  }
  const uint32_t now = GetTickCount();
  if (kind.written == 0 || now - kind.window_start >= kLogRepeatWindowMs) {
    WriteSummary(kind);
    kind.window_start = now;
    kind.written = 0;
  }
  if (kind.written < kLogRepeatBurst) {
    ++kind.written;
    return true;
  }
  ++kind.left_out;
  return false;
}

void log_repeated(LogRepeat& kind, const char* format, ...) {
  if (!log_repeat_allow(kind)) return;
  char text[4096] = "";
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_message(kind.level, "%s", text);
}

void log_repeats_flush(bool all) {
  const uint32_t now = GetTickCount();
  for (LogRepeat* kind = g_repeats; kind; kind = kind->next) {
    if (kind->left_out == 0) continue;
    if (all || now - kind->window_start >= kLogRepeatWindowMs) WriteSummary(*kind);
  }
}

void log_repeats_reset() {
  for (LogRepeat* kind = g_repeats; kind; kind = kind->next) {
    kind->written = kind->left_out = 0;
    kind->window_start = 0;
  }
}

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
