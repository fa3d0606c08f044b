// Allocation requests as tolvanctl sends them and the judging of the
// allocation reply that answers them.
//
// A request is WRIN (allocate with BUSY = owner, renew the same, release with
// BUSY = 0) or READ (ask for the allocation state), each holding the owner as
// the requester's reference refi and one source item S<slot> with BUSY. The
// node answers on the advertisement group with an allocation reply (ADVT 4)
// carrying the same refi, in pieces of at most 32 records in slot order.
#pragma once

#include <cstdint>

#include "tools/ctl/advert_decode.h"
#include "tools/ctl/commands.h"

class CMsg2;

namespace ctl {

// code adv::WRIN or adv::READ.
void BuildAllocationRequest(uint32_t code, int slot, uint64_t busy, uint64_t refi, CMsg2* out);

struct Verdict {
  enum Outcome {
    kPending,    // this piece does not tell; wait for the next one
    kGranted,    // allocated, renewed or released as asked
    kRefused,    // holder tells who holds it (0: nobody, a shareable source)
    kNotListed,  // the reply does not list the slot: no source there, or a backfeed
  };
  Outcome outcome = kPending;
  uint64_t holder = 0;
};

// Judges one piece of an allocation reply for the request (action, slot,
// owner). Pieces of other adverts or with another refi are kPending.
Verdict JudgeReply(AllocAction action, int slot, uint64_t owner, const AdvertInfo& reply);

}  // namespace ctl
