// The service manager's watchdog: when systemd asks this process for keep-alive
// pings (WATCHDOG_USEC set, and WATCHDOG_PID unset or ours), the run loop calls
// watchdog_pass once per pass and a "WATCHDOG=1" notification goes out at most
// once per half the interval. A loop that hangs stops pinging, and the manager
// restarts the service. Without a watchdog request the calls do nothing.
//
// The waits that may last longer than that (the wait for the routing daemon,
// the test-mode answer delay) go through watchdog_wait_event and
// watchdog_sleep_ms: the same waits, cut into slices that end whenever a ping
// is due, so a healthy daemon is never taken for a hung one.
#pragma once

#include <cstdint>

struct Event;

// `now` is the pass's tick count (ms). Reads the environment on its first call.
void watchdog_pass(uint32_t now);
constexpr uint32_t kNoWatchdog = 0xFFFFFFFFu;
// Milliseconds from `now` until the next ping is due (0: due now);
// kNoWatchdog when no watchdog applies.
uint32_t watchdog_due_in(uint32_t now);

// wait_event and sleep_ms (platform/wait.h) that ping the watchdog as they go.
bool watchdog_wait_event(Event* event, uint32_t timeout_ms);
void watchdog_sleep_ms(uint32_t ms);

// Forgets what the first call read, so the next call reads the environment again.
void watchdog_reset();
