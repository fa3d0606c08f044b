// Allocation housekeeping: the request step of the message servicing and the
// expiry and periodic advert step at the end of every pass; see
// alloc_housekeeping.h. Its two timers live here, beside the code that uses
// them.
#include "core/alloc_housekeeping.h"

#include "alloc/alloc_advert.h"
#include "alloc/alloc_mirror.h"
#include "alloc/allocation.h"
#include "core/endpoints.h"
#include "platform/tick.h"
#include "platform/watchdog.h"
#include "rudp/msg2.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace {

bool sac_advert_sent = false;  // a type-3 advert went out since the node state became valid
uint32_t last_sac_advert = 0;  // the tick from which the advert period runs

// The last expiry walk: within one tick and with no allocation changed since,
// a walk over every slot would find the same, so most passes of a busy loop
// skip it.
struct ExpiryCheck {
  bool done = false;
  uint32_t tick = 0;
  uint32_t changes = 0;
  int held = 0;  // kAllocationHeld as that walk left it
};
ExpiryCheck last_expiry;

// The mirror write after a reply waits for the next pass, after its brief
// wait: the requester, woken by the reply and often put on this processor,
// gets it at once, and the write (files in the key store) follows. A write
// put off once is done in the next pass whatever that pass sends.
bool reply_this_pass = false;
bool flush_put_off = false;

void Flush() {
  FlushAllocationMirror();
  flush_put_off = false;
}

void EndOfPassFlush() {
  if (reply_this_pass && !flush_put_off) {
    flush_put_off = true;
  } else {
    Flush();
  }
  reply_this_pass = false;
}

bool AdvertsEnabled(int flags) {
  return SACE == 1 || (SACE == 0 && (flags & kAllocationHeld) != 0);
}

// ExpireAllocations, or its answer from the last walk when that still holds:
// in the same millisecond with no allocation changed since, or at any time
// when that walk left none held and none was made since (nothing can expire).
int ExpireOrRecall() {
  ExpiryCheck& e = last_expiry;
  const bool unchanged = e.done && e.changes == AllocationChanges();
  if (unchanged && e.held == 0) return 0;
  uint32_t tick = GetTickCount();
  if (unchanged && e.tick == tick) return e.held;
  int flags = ExpireAllocations(g_node);
  e = ExpiryCheck{true, tick, AllocationChanges(), flags & kAllocationHeld};
  return flags;
}

}  // namespace

void alloc_housekeeping_start(uint32_t now) {
  sac_advert_sent = false;
  last_sac_advert = now;
  last_expiry = ExpiryCheck{};
  reply_this_pass = flush_put_off = false;
}

void alloc_request_step(CMessage* msg, bool with_delay) {
  if (HandleAllocationRequest(msg, g_node) != 0) answer_allocation(msg, with_delay);
  // Once per message, however many decisions it held; after a reply, at the
  // end of the next pass.
  if (!reply_this_pass) Flush();
}

void answer_allocation(CMessage* msg, bool with_delay) {
  if (with_delay && testmode_delay != 0) watchdog_sleep_ms(testmode_delay);
  SendAllocationAdvert(ep_client, g_node.ADIP, static_cast<uint16_t>(g_node.UDPA), g_node,
                       kAdvertAllocReply, RequestReference(msg));
  reply_this_pass = true;
}

bool alloc_mirror_put_off() {
  return flush_put_off || reply_this_pass;
}

void alloc_housekeeping(uint32_t now) {
  if (!node_state_valid) {
    sac_advert_sent = false;
    EndOfPassFlush();
    return;
  }
  int flags = ExpireOrRecall();
  bool enabled = AdvertsEnabled(flags);
  bool send = !sac_advert_sent || (flags & kAllocationEnded) != 0 ||
              (enabled && now - last_sac_advert >= g_node.sac_adv_period);
  if (send) {
    SendAllocationAdvert(ep_client, g_node.ADIP, static_cast<uint16_t>(g_node.UDPA), g_node,
                         kAdvertAllocPeriodic, 0);
    sac_advert_sent = true;
    last_sac_advert = now;
  }
  if (!enabled) last_sac_advert = now;
  EndOfPassFlush();
}
