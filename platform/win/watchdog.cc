// No watchdog on Windows: the Service Control Manager asks for no keep-alive,
// so the pass does nothing and the waits are the plain ones.
#include "platform/watchdog.h"

#include "platform/wait.h"

void watchdog_pass(uint32_t) {}

uint32_t watchdog_due_in(uint32_t) {
  return kNoWatchdog;
}

bool watchdog_wait_event(Event* event, uint32_t timeout_ms) {
  return wait_event(event, timeout_ms);
}

void watchdog_sleep_ms(uint32_t ms) {
  sleep_ms(ms);
}

void watchdog_reset() {}
