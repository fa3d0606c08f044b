// The source allocation service: which requester holds which source slot.
//
// A requester allocates a slot under a 64-bit owner id, renews it before its
// time-out runs out, and releases it; allocations not renewed within
// `sac_alloc_timeout` ms end. The state lives in each slot's SWID (owner, 0
// when free) and Expire (tick count at which the allocation ends). Every
// change is noted for the allocation mirror through PublishAllocation; the
// caller flushes the mirror once the message or the pass is handled
// (alloc_mirror.h). All on the daemon's one thread.
#pragma once

#include <cstdint>

#include "state/node_state.h"

class CMsg2;

// Flags returned by ExpireAllocations.
constexpr int kAllocationEnded = 1;  // at least one allocation ended in this call
constexpr int kAllocationHeld = 2;   // at least one allocation is held afterwards

// True when the slot's stream lies in 239.193.0.0/16 or 239.195.0.0/16:
// such backfeed slots are never allocated nor advertised.
bool IsBackfeed(const SourceSlot& slot);

// The requester's reference of a request: its INT64 field 0xFFFFFFFE, or 0
// when it has none (or one of another type).
uint64_t RequestReference(CMsg2* msg);

// Decides one received message (WRIN, READ, or a NEST whose first source
// item gives the kind). Returns 1 when an allocation advert must answer it.
int HandleAllocationRequest(CMsg2* msg, NodeState& node);
// Of bytes that decode whole (EncodedMessage::Complete): false when the
// message is certain to ask HandleAllocationRequest nothing, its kind
// settling on something other than READ or WRIN (an advertisement, say) or
// never settling. Reads the bytes only up to where the kind settles, so for
// bytes that do not decode whole it may say false too.
bool EncodedMayRequestAllocation(const uint8_t* data, uint32_t length);

// Decides one request for one slot (index from 0); busy is the owner id to
// allocate under (0 releases), requester the request's reference. Returns 1
// when the request calls for a reply, 0 when not.
int UpdateAllocation(NodeState& node, int index, uint64_t busy, uint64_t requester);

// Ends the allocations whose expiry has passed; returns kAllocationEnded and
// kAllocationHeld as they apply.
int ExpireAllocations(NodeState& node);

// Counts every grant, renewal, release and expiry made here: while it stands
// still (and the tick count too), ExpireAllocations would find what it found
// last time, less the allocations it ended then.
uint32_t AllocationChanges();
