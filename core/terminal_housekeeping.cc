// Terminal-table housekeeping: the gate for full-information requests and the
// ageing runs. Once the table has changed, the ageing waits during the first
// 15 s after start for a moment when no advertisement is queued on the spy
// server, so a burst of adverts at start-up is taken in before it ages.
#include "core/terminal_housekeeping.h"

#include "advert/terminal_table.h"
#include "core/endpoints.h"
#include "core/schedule.h"
#include "platform/tick.h"
#include "platform/wait.h"

namespace {

constexpr uint32_t kStartQuietMs = 3000;
constexpr uint32_t kStartBusyMs = 15000;

bool SpyHasInput() {
  if (endpoints_spy_pending()) return true;
  int fd = endpoints_spy_fd();
  bool ready = false;
  return fd >= 0 && poll_ready(&fd, 1, &ready) > 0 && ready;
}

}  // namespace

bool full_info_gate(uint32_t now) {
  return now - g_schedule.last_full_info_request > kFullInfoGapMs;
}

void terminal_table_step(CMessage* msg) {
  AdvertSchedule& s = g_schedule;
  // Read now, not at the top of the pass: the pass may have waited up to a
  // second for this message, and the 200 ms gap is between requests.
  uint32_t now = GetTickCount();
  int counter = 0;
  int* gate = full_info_gate(now) ? &counter : nullptr;
  if (HandleTerminalAdvert(s.terminals, msg, ep_client, gate) == 1) s.terminal_table_changed = true;
  if (counter != 0) s.last_full_info_request = now;
}

bool terminal_renewal_step(const uint8_t* data, uint32_t length, uint32_t now) {
  return RenewHeldTerminal(g_schedule.terminals, data, length, now);
}

void terminal_ageing(uint32_t now) {
  AdvertSchedule& s = g_schedule;
  if (!s.terminal_table_changed) {
    if (now - s.last_ageing <= kAgeingPeriodMs) return;
    bool removed = AgeTerminalTable(s.terminals) == 1;
    s.last_ageing = now;
    if (!removed) return;
    s.terminal_table_changed = true;
  }
  if (now - s.start_tick <= kStartQuietMs) return;
  if (now - s.start_tick < kStartBusyMs && SpyHasInput()) return;
  if (now - s.last_ageing > kAgeingPeriodMs) {
    AgeTerminalTable(s.terminals);
    s.last_ageing = now;
  }
}
