// Keep-alive pings for the service manager, paced by the tick count, and the
// long waits that keep pinging.
#include "platform/watchdog.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/sd_notify.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace {

struct WatchdogState {
  bool configured = false;  // environment read
  uint32_t half_ms = 0;     // 0: no watchdog requested
  bool pinged = false;
  uint32_t last_ping = 0;
};

WatchdogState g_watchdog;

// Half the requested interval in ms, or 0 when no watchdog applies to us.
uint32_t HalfInterval() {
  const char* usec_text = getenv("WATCHDOG_USEC");
  if (usec_text == nullptr || usec_text[0] == '\0') return 0;
  const char* pid_text = getenv("WATCHDOG_PID");
  if (pid_text != nullptr && pid_text[0] != '\0' &&
      strtol(pid_text, nullptr, 10) != static_cast<long>(getpid())) {
    return 0;
  }
  char* end = nullptr;
  unsigned long long usec = strtoull(usec_text, &end, 10);
  if (*end != '\0' || usec == 0) return 0;
  unsigned long long half = usec / 2000;
  if (half == 0) return 1;
  return half > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(half);
}

WatchdogState& Configured() {
  WatchdogState& w = g_watchdog;
  if (!w.configured) {
    w.half_ms = HalfInterval();
    w.configured = true;
  }
  return w;
}

// Waits in slices, each ending by the time the next ping is due; `wait`
// waits one slice and returns true when the wait is over early.
template <typename WaitSlice>
bool SlicedWait(uint32_t timeout_ms, WaitSlice wait) {
  const uint32_t start = GetTickCount();
  uint32_t left = timeout_ms;
  for (;;) {
    uint32_t now = GetTickCount();
    watchdog_pass(now);
    uint32_t due = watchdog_due_in(now);
    if (wait(left < due ? left : due)) return true;
    uint32_t spent = GetTickCount() - start;
    if (spent >= timeout_ms) return false;
    left = timeout_ms - spent;
  }
}

}  // namespace

void watchdog_pass(uint32_t now) {
  WatchdogState& w = Configured();
  if (w.half_ms == 0) return;
  if (w.pinged && now - w.last_ping < w.half_ms) return;
  sdnotify::Send("WATCHDOG=1");
  w.pinged = true;
  w.last_ping = now;
}

uint32_t watchdog_due_in(uint32_t now) {
  const WatchdogState& w = Configured();
  if (w.half_ms == 0) return kNoWatchdog;
  if (!w.pinged) return 0;
  uint32_t since = now - w.last_ping;
  return since >= w.half_ms ? 0 : w.half_ms - since;
}

bool watchdog_wait_event(Event* event, uint32_t timeout_ms) {
  return SlicedWait(timeout_ms, [event](uint32_t ms) { return wait_event(event, ms); });
}

void watchdog_sleep_ms(uint32_t ms) {
  SlicedWait(ms, [](uint32_t slice) {
    sleep_ms(slice);
    return false;
  });
}

void watchdog_reset() {
  g_watchdog = WatchdogState{};
}
