// The advertisement schedule: the slot check (host name and interface changes,
// short adverts), the full advert after changes, on requests and every 150 s
// in pieces 50 ms apart, the rejoin retry, and the wait of each pass.
#include "core/schedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc_housekeeping.h"
#include "core/endpoints.h"
#include "core/multicast.h"
#include "platform/clock.h"
#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/node_state.h"
#include "state/settings.h"

AdvertSchedule g_schedule;

namespace {

constexpr uint32_t kRandomSpanUs = 10000000;
constexpr uint32_t kRandomBaseUs = 5000000;
constexpr uint32_t kMinWaitUs = 20000;
constexpr uint32_t kMaxWaitUs = 1000000;

enum AdvertType { kNone = 0 };

// Elapsed us since `since`, from ms tick counts; 64 bits so it cannot wrap.
uint64_t ElapsedUs(uint32_t now, uint32_t since) {
  return uint64_t(now - since) * 1000u;
}

int Rejoin() {
  return rejoin_groups(ep_client, ep_server, ep_spy);
}

// The host name check of the slot check: a full advert when the name or the
// interface changed, else a short one.
int SlotCheck(uint32_t now) {
  AdvertSchedule& s = g_schedule;
  char host[64] = {0};
  if (host_name(host, sizeof host) != 0) host[0] = 0;
  host[sizeof host - 1] = 0;
  bool interface_changed = g_node.INIP != membership_interface;
  if (!interface_changed && strncmp(host, g_node.ATRN, 32) == 0) return kAdvertShort;
  memset(g_node.ATRN, 0, sizeof g_node.ATRN);
  memcpy(g_node.ATRN, host, strnlen(host, 32));
  ++g_node.ADVV;
  if (interface_changed) {
    membership_interface = g_node.INIP;
    schedule_seed(g_node.INIP);
    s.rejoin_result = Rejoin();
    s.last_rejoin = now;
  }
  return kAdvertFull;
}

// The next slot wait, counted to the first millisecond of the node's slot.
// next_slot_wait counts whole 10 ms steps from `now`, which keeps the
// millisecond at which this check ran; every check runs a little after it
// falls due, so without this the checks would creep through the 10 ms slot
// and past its end, into the next node's slot.
//
// The cycle of tick/10 starts again at 0 when the counter wraps (2^32 ms is
// not a whole number of cycles): when the slot's next start in the running
// cycle lies beyond the wrap, the counter first reaches the slot slot * 10 ms
// after the wrap, and that is when the check falls due.
uint32_t SlotStartWait(uint32_t now, uint32_t adts) {
  uint32_t wait = next_slot_wait(now, adts);
  if (adts < 1 || adts > 1000) return wait;
  wait -= (now % 10) * 1000;
  const uint64_t to_wrap_ms = (uint64_t{1} << 32) - now;
  if (wait / 1000 >= to_wrap_ms)
    wait = static_cast<uint32_t>((to_wrap_ms + (adts - 1) * 10) * 1000);
  return wait;
}

}  // namespace

void schedule_seed(uint32_t seed) {
  srand(seed);
}

// Fifteen random bits: the high ones of a C library whose rand() gives 31
// (glibc), all of one whose rand() gives only 15 (Windows), where shifting
// would leave none and every random wait would be the same.
uint32_t schedule_rand15() {
  if (RAND_MAX > 0x7FFF) return static_cast<uint32_t>(rand() >> 16) & 0x7FFF;
  return static_cast<uint32_t>(rand()) & 0x7FFF;
}

uint32_t random_wait(uint32_t span_us) {
  return static_cast<uint32_t>(uint64_t(schedule_rand15()) * span_us / 32768u);
}

uint32_t next_slot_wait(uint32_t now, uint32_t adts) {
  if (adts < 1 || adts > 1000) return kRandomBaseUs + random_wait(kRandomSpanUs);
  uint32_t slot = adts - 1;
  uint32_t pos = (now / 10) % 1000;
  uint32_t steps = pos < slot ? slot - pos : slot + 1000 - pos;
  return steps * 10000;
}

void schedule_reset() {
  AdvertSchedule& s = g_schedule;
  ClearTerminalTable(s.terminals);
  s.start_tick = s.last_slot_check = s.slot_wait = s.last_full_advert = s.full_period = 0;
  s.advert_cursor = AdvertCursor{};
  s.full_request_allowed = false;
  s.rejoin_result = 0;
  s.last_rejoin = 0;
  s.terminal_table_changed = false;
  s.last_ageing = s.last_full_info_request = 0;
}

void schedule_start(uint32_t now) {
  AdvertSchedule& s = g_schedule;
  s.start_tick = s.last_slot_check = s.last_full_advert = s.last_rejoin = now;
  s.full_period = kFullPeriodUs;
  s.advert_cursor = AdvertCursor{};
  s.full_request_allowed = false;
  s.rejoin_result = 0;
  schedule_seed(g_node.INIP);
  s.slot_wait = random_wait(kRandomSpanUs);
  s.terminal_table_changed = false;
  s.last_ageing = s.last_full_info_request = now;
  alloc_housekeeping_start(now);
}

void schedule_adverts(uint32_t now) {
  AdvertSchedule& s = g_schedule;
  int type = kNone;
  if (node_state_valid && ElapsedUs(now, s.last_slot_check) >= s.slot_wait) {
    type = SlotCheck(now);
    s.full_request_allowed = true;
  }
  if (s.rejoin_result != 0 && now - s.last_rejoin >= kRejoinRetryMs) {
    s.rejoin_result = Rejoin();
    s.last_rejoin = now;
  }
  if (node_state_valid && ElapsedUs(now, s.last_full_advert) >= s.full_period) type = kAdvertFull;
  if (type == kNone) return;
  SendAdvert(ep_client, g_node.ADIP, static_cast<uint16_t>(g_node.UDPA), g_node, type,
             &s.advert_cursor);
  if (type == kAdvertFull) {
    s.last_full_advert = now;
    s.full_period = s.advert_cursor.index != 0 ? kPieceGapUs : kFullPeriodUs;
  }
  s.slot_wait = SlotStartWait(now, ADTS);
  s.last_slot_check = now;
}

uint32_t schedule_wait(uint32_t now) {
  const AdvertSchedule& s = g_schedule;
  uint64_t elapsed = ElapsedUs(now, s.last_slot_check);
  uint64_t wait = elapsed >= s.slot_wait ? 0 : s.slot_wait - elapsed;
  if (wait > kMaxWaitUs) wait = kMaxWaitUs;
  if (wait < kMinWaitUs) wait = kMinWaitUs;
  // The wait ends when the next full advert (or piece) is due, counted from
  // the last one or the change that set it, not from this pass: a change
  // noted after the pass began must not put its advert back by the wait.
  // That may be sooner than the 20 ms floor, which is for the timers that
  // have nothing to send.
  if (node_state_valid) {
    uint64_t since_full = ElapsedUs(now, s.last_full_advert);
    uint64_t full_left = since_full >= s.full_period ? 0 : s.full_period - since_full;
    if (full_left < wait) wait = full_left;
  }
  // Rounded up: a wait cut to whole milliseconds would end just before the
  // slot check is due, and the next pass would then wait the 20 ms minimum.
  return static_cast<uint32_t>((wait + 999) / 1000);
}

void note_node_change(uint32_t now) {
  AdvertSchedule& s = g_schedule;
  if (g_node.ADIP != joined_group) {
    s.rejoin_result = Rejoin();
    s.last_rejoin = now;
    joined_group = g_node.ADIP;
  }
  ++g_node.ADVV;
  s.full_period = kAfterChangeUs;
  s.last_full_advert = now;
}

void handle_full_request(CMessage* msg) {
  AdvertSchedule& s = g_schedule;
  uint32_t ip = msg->GetSender();
  const char* verdict = s.full_request_allowed ? "accepted" : "ignored";
  if (dbg_adv) {
    printf("%s %s Full req from %s %s\n", dbg_time(), SERVICE_NAME, FormatDottedAddress(ip).text,
           verdict);
  }
  if (!s.full_request_allowed) return;
  s.full_period = 0;
  s.advert_cursor.index = 0;
  s.full_request_allowed = false;
}
