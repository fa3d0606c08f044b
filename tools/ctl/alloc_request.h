// Allocation requests as tolvanctl sends them and the judging of the
// allocation reply that answers them.
//
// A request is WRIN (allocate with BUSY = owner, renew the same, release with
// BUSY = 0) or READ (ask for the allocation state), each holding the owner as
// the requester's reference refi and one source item S<slot> with BUSY. The
// node answers on the advertisement group with an allocation reply (ADVT 4)
// carrying the same refi, in pieces of at most 32 records in slot order.
//
// The node releases for any requester whose id matches the owner's in the
// upper 48 bits; allocation and renewal compare all 64. So tolvanctl first
// asks who holds the slot (READ) and reports the outcome against that: a
// release names the former owner the node announced, a renewal of a free slot
// says it was a fresh allocation.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ctl/advert_decode.h"
#include "tools/ctl/commands.h"

class CMsg2;

namespace ctl {

// code adv::WRIN or adv::READ.
void BuildAllocationRequest(uint32_t code, int slot, uint64_t busy, uint64_t refi, CMsg2* out);

struct Verdict {
  enum Outcome {
    kPending,    // this piece does not tell; wait for the next one
    kGranted,    // allocated, renewed or released as asked (for a READ: listed)
    kRefused,    // holder tells who holds it (0: nobody, a shareable source)
    kNotListed,  // the reply does not list the slot: no source there, or a backfeed
    // A full piece (32 records) that ends below the slot: not listed unless
    // another piece follows, which comes at once (the pieces go back to back).
    kNotListedUnlessMore,
  };
  Outcome outcome = kPending;
  uint64_t holder = 0;
};

// How long to wait for the piece that may follow a full one.
constexpr uint32_t kNextPieceMs = 300;

// Where one piece of an allocation reply with refi `owner` leaves `slot`:
// kGranted with its holder when listed, kNotListed(UnlessMore), or kPending
// for other adverts, other refis and pieces that do not reach the slot yet.
Verdict FindSlot(int slot, uint64_t owner, const AdvertInfo& reply);

// Judges one piece of an allocation reply for the request (action, slot,
// owner). Pieces of other adverts or with another refi are kPending.
Verdict JudgeReply(AllocAction action, int slot, uint64_t owner, const AdvertInfo& reply);

// What tolvanctl says about a decided request, given the holder the node
// announced before it (`before`) and the verdict after it, and the exit
// status: 0 granted, 1 refused or not offered.
struct Outcome {
  std::string text;
  int status = 0;
};
Outcome Report(AllocAction action, int slot, uint32_t node, uint64_t owner, uint64_t before,
               const Verdict& after);

}  // namespace ctl
