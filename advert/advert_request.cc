// Recognising a full-information request addressed to this node: a READ
// message with an ADVD field, for the whole node or for one of its sources.
#include <cstdio>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "rudp/msg2.h"
#include "state/identity.h"
#include "state/settings.h"

int CheckAdvertRequest(CMsg2* msg, const NodeState& node) {
  if (msg->GetCode() != adv::READ || !msg->HasField(adv::ADVD)) return 0;
  uint32_t psid;
  if (msg->HasField(adv::PSID)) {
    psid = msg->GetInt(adv::PSID);
  } else if (msg->HasField(adv::QIDE)) {
    psid = msg->GetInt(adv::QIDE);
  } else {
    return -1;
  }
  if (psid == 0) return 0;
  // Printed before the lookup, so requests for other nodes' sources show too.
  if (dbg_adv) printf("%s adv request for PSID=0x%X\n", SERVICE_NAME, psid);
  for (const SourceSlot& slot : node.slots) {
    if (slot.PSID == psid) return static_cast<int>(psid);
  }
  return 0;
}
