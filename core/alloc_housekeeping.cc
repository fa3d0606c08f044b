// Allocation housekeeping: the request step of the message servicing and the
// expiry and periodic advert step at the end of every pass; see
// alloc_housekeeping.h. Its two timers live here, beside the code that uses
// them.
#include "core/alloc_housekeeping.h"

#include "alloc/alloc_advert.h"
#include "alloc/alloc_mirror.h"
#include "alloc/allocation.h"
#include "core/endpoints.h"
#include "platform/watchdog.h"
#include "rudp/msg2.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace {

bool sac_advert_sent = false;  // a type-3 advert went out since the node state became valid
uint32_t last_sac_advert = 0;  // the tick from which the advert period runs

bool AdvertsEnabled(int flags) {
  return SACE == 1 || (SACE == 0 && (flags & kAllocationHeld) != 0);
}

}  // namespace

void alloc_housekeeping_start(uint32_t now) {
  sac_advert_sent = false;
  last_sac_advert = now;
}

void alloc_request_step(CMessage* msg, bool with_delay) {
  if (HandleAllocationRequest(msg, g_node) != 0) answer_allocation(msg, with_delay);
  FlushAllocationMirror();  // once per message, however many decisions it held
}

void answer_allocation(CMessage* msg, bool with_delay) {
  if (with_delay && testmode_delay != 0) watchdog_sleep_ms(testmode_delay);
  SendAllocationAdvert(ep_client, g_node.ADIP, static_cast<uint16_t>(g_node.UDPA), g_node,
                       kAdvertAllocReply, RequestReference(msg));
}

void alloc_housekeeping(uint32_t now) {
  if (!node_state_valid) {
    sac_advert_sent = false;
    return;
  }
  int flags = ExpireAllocations(g_node);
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
  FlushAllocationMirror();
}
