// The service manager's watchdog: when systemd asks this process for keep-alive
// pings (WATCHDOG_USEC set, and WATCHDOG_PID unset or ours), the run loop calls
// watchdog_pass once per pass and a "WATCHDOG=1" notification goes out at most
// once per half the interval. A loop that hangs stops pinging, and the manager
// restarts the service. Without a watchdog request the call does nothing.
#pragma once

#include <cstdint>

// `now` is the pass's tick count (ms). Reads the environment on its first call.
void watchdog_pass(uint32_t now);

// Forgets what the first call read, so the next call reads the environment again.
void watchdog_reset();
