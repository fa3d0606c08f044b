// The daemon's diagnostic output.
//
// log_message formats a printf-style text (cut at 4095 characters), writes it
// unchanged to standard error (level 0, error) or standard output (levels 1
// and 2), and reports it to the system log as one record. The first call
// connects to the system log; when that fails it prints one line saying so
// and every later message stays console-only.
//
// log_repeated limits a message that may come once per received datagram:
// of each kind, the first kLogRepeatBurst of a second are logged (so the
// first of a kind always is), the rest are counted, and one line then says
// how many were left out: at the first message of the kind after the second
// is over, or at log_repeats_flush, which the run loop calls on every pass.
// The limit holds for the console and the system log alike.
//
// dbg_time returns the local time "YYYY-MM-DD hh:mm:ss.mmm" in one static
// buffer that the next call rewrites; it is for the daemon's thread only.
#pragma once

#include <cstdint>

constexpr int LOG_LEVEL_ERROR = 0;
constexpr int LOG_LEVEL_WARNING = 1;
constexpr int LOG_LEVEL_INFO = 2;

void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

extern "C" const char* dbg_time();

constexpr uint32_t kLogRepeatBurst = 5;        // messages of a kind logged per window
constexpr uint32_t kLogRepeatWindowMs = 1000;  // the window

// One kind of repeated message: a static object at the place that logs it.
// `what` names the kind in the summary line; `level` is log_message's, and
// the summary goes where the messages go: through log_message, or with
// `console_only` to standard output alone (for the lines that are printed
// rather than logged).
struct LogRepeat {
  const char* what;
  int level = LOG_LEVEL_ERROR;
  bool console_only = false;
  // Kept by the limiter.
  uint32_t window_start = 0;
  uint32_t written = 0;   // in the current window
  uint32_t left_out = 0;  // since the last summary
  bool listed = false;
  LogRepeat* next = nullptr;
};

// Logs the message through log_message unless its kind has had its burst in
// this window; counts it then.
void log_repeated(LogRepeat& kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Whether a message of the kind is to be written now (the caller writes it);
// counts it when not. For the lines printed rather than logged.
bool log_repeat_allow(LogRepeat& kind);
// Writes the summary of every kind whose window is over and that left
// messages out; with `all`, of every kind that left any out (at the stop).
void log_repeats_flush(bool all = false);
// Every kind starts afresh: no window open, nothing counted (for tests that
// set the tick counter back).
void log_repeats_reset();

// Closes the system-log connection and forgets a failure to make it, so the
// next message connects again (and says so once if it cannot).
void log_reset();
