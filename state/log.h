// The daemon's diagnostic output.
//
// log_message formats a printf-style text (cut at 4095 characters), writes it
// unchanged to standard error (level 0, error) or standard output (levels 1
// and 2), and reports it to the system log as one record. The first call
// connects to the system log; when that fails it prints one line saying so
// and every later message stays console-only.
//
// dbg_time returns the local time "YYYY-MM-DD hh:mm:ss.mmm" in one static
// buffer that the next call rewrites; it is for the daemon's thread only.
#pragma once

constexpr int LOG_LEVEL_ERROR = 0;
constexpr int LOG_LEVEL_WARNING = 1;
constexpr int LOG_LEVEL_INFO = 2;

void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

extern "C" const char* dbg_time();

// Closes the system-log connection and forgets a failure to make it, so the
// next message connects again (and says so once if it cannot).
void log_reset();
