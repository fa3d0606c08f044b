// The allocation advertisement and the allocation mirror in the key store.
//
// SendAllocationAdvert tells the advertisement group who holds which of the
// node's sources: one record per eligible slot (PSID not 0, not a backfeed),
// at most 32 per message, every piece sent in the one call. Type 3 is the
// periodic advert, type 4 the reply to a request, carrying its reference.
// Every advertised slot's owner and expiry are noted for the allocation mirror
// (alloc_mirror.h); the caller flushes the mirror once the message is handled.
#pragma once

#include <cstdint>

#include "advert/advert_sender.h"
#include "alloc/alloc_mirror.h"
#include "state/node_state.h"

class CMessage;
class CRUdpLayer3Client;
class RUdpAddr;

constexpr int kAllocationRecordsPerMessage = 32;

void SendAllocationAdvert(CRUdpLayer3Client* client, uint32_t group, uint16_t port, NodeState& node,
                          int mode, uint64_t refi);

// The step that sends one built piece; SendAdvertMessage unless a test puts a
// recorder in its place (nullptr restores SendAdvertMessage).
using AllocationAdvertSender = int (*)(CMessage* msg, CRUdpLayer3Client* client, const RUdpAddr& to,
                                       int trace);
void SetAllocationAdvertSender(AllocationAdvertSender sender);
