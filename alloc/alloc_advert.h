// The allocation advertisement and the allocation mirror in the key store.
//
// SendAllocationAdvert tells the advertisement group who holds which of the
// node's sources: one record per eligible slot (PSID not 0, not a backfeed),
// at most 32 per message, every piece sent in the one call. Type 3 is the
// periodic advert, type 4 the reply to a request, carrying its reference.
// PublishAllocation writes one slot's owner and expiry to the volatile key
// "System\CurrentControlSet\Services\tolvanadvd\SourceAllocation\NNNN"
// (NNNN the slot index from 0); a failure to write leaves the allocation and
// the advert alone and is not reported.
#pragma once

#include <cstdint>

#include "advert/advert_sender.h"
#include "state/node_state.h"

class CMessage;
class CRUdpLayer3Client;
class RUdpAddr;

constexpr int kAllocationRecordsPerMessage = 32;
inline constexpr char kSourceAllocationKey[] =
    "System\\CurrentControlSet\\Services\\tolvanadvd\\SourceAllocation";

void SendAllocationAdvert(CRUdpLayer3Client* client, uint32_t group, uint16_t port, NodeState& node,
                          int mode, uint64_t refi);
void PublishAllocation(int index, uint64_t owner, uint32_t expiry);

// The step that sends one built piece; SendAdvertMessage unless a test puts a
// recorder in its place (nullptr restores SendAdvertMessage).
using AllocationAdvertSender = int (*)(CMessage* msg, CRUdpLayer3Client* client, const RUdpAddr& to,
                                       int trace);
void SetAllocationAdvertSender(AllocationAdvertSender sender);
