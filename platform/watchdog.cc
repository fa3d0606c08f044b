// Keep-alive pings for the service manager, paced by the loop's tick count.
#include "platform/watchdog.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/sd_notify.h"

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

}  // namespace

void watchdog_pass(uint32_t now) {
  WatchdogState& w = g_watchdog;
  if (!w.configured) {
    w.half_ms = HalfInterval();
    w.configured = true;
  }
  if (w.half_ms == 0) return;
  if (w.pinged && now - w.last_ping < w.half_ms) return;
  sdnotify::Send("WATCHDOG=1");
  w.pinged = true;
  w.last_ping = now;
}

void watchdog_reset() {
  g_watchdog = WatchdogState{};
}
