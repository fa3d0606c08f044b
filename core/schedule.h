// The advertisement schedule: decides from the tick counter when the node
// sends its short and full adverts, when it accepts a request for its full
// information, when it moves its multicast memberships, and how long each
// pass of the loop may wait. Every step takes `now`, the tick count read once
// at the top of the pass. Tick counts are compared by unsigned difference, so
// the counter's wrap does no harm; waits and periods are in microseconds.
#pragma once

#include <cstdint>

#include "advert/advert_sender.h"
#include "advert/terminal_table.h"

class CMessage;

struct AdvertSchedule {
  uint32_t start_tick = 0;
  uint32_t last_slot_check = 0;
  uint32_t slot_wait = 0;  // us until the next slot check
  uint32_t last_full_advert = 0;
  uint32_t full_period = 0;  // us until the next full advert (piece)
  AdvertCursor advert_cursor;
  bool full_request_allowed = false;
  int rejoin_result = 0;  // non-zero after a failed rejoin
  uint32_t last_rejoin = 0;

  // Terminal-table housekeeping.
  bool terminal_table_changed = false;
  uint32_t last_ageing = 0;
  uint32_t last_full_info_request = 0;
  TerminalTable terminals;
};

extern AdvertSchedule g_schedule;

// g_schedule as at process start: every field 0, the terminal table empty.
void schedule_reset();

constexpr uint32_t kFullPeriodUs = 150000000;  // a full advert every 150 s
constexpr uint32_t kPieceGapUs = 50000;        // between the pieces of one full advert
constexpr uint32_t kAfterChangeUs = 1000000;   // full advert after the last change
constexpr uint32_t kRejoinRetryMs = 2500;

// Before the first pass of the loop.
void schedule_start(uint32_t now);
// Every pass, before the wait: may send an advert and rejoin the group.
void schedule_adverts(uint32_t now);
// The wait of this pass in ms, rounded up to the next whole ms: until the
// next slot check, 20 to 1000; shorter when a full advert is due sooner (0
// when it is due now: the next pass sends it).
uint32_t schedule_wait(uint32_t now);
// A routing line changed the node state.
void note_node_change(uint32_t now);
// A server or spy message asked for the node's full information.
void handle_full_request(CMessage* msg);

// The wait until the next slot check in us: to the node's slot in the 10 s
// cycle when `adts` is 1..1000, else 5 to 15 s at random.
uint32_t next_slot_wait(uint32_t now, uint32_t adts);
// The pseudo-random generator: seeded from INIP, values 0..32767.
void schedule_seed(uint32_t seed);
uint32_t schedule_rand15();
// trunc(rand15 * span / 32768): 0 to just below `span_us`.
uint32_t random_wait(uint32_t span_us);
