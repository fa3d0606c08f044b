// Builds and sends the allocation advertisement and notes the advertised
// slots for the allocation mirror; see alloc_advert.h.
#include "alloc/alloc_advert.h"

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "alloc/allocation.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "state/settings.h"

namespace {

AllocationAdvertSender g_sender = nullptr;

bool Eligible(const SourceSlot& slot) {
  return slot.PSID != 0 && !IsBackfeed(slot);
}

void AddRecord(CMessage& piece, int index, const SourceSlot& slot) {
  CMsg2 record;
  record.SetCode(adv::INDI);
  record.SetInt32(adv::PSID, slot.PSID);
  record.SetInt64(adv::BUSY, slot.SWID);
  piece.SetMsg(adv::SourceId(index + 1), &record);
}

}  // namespace

void SetAllocationAdvertSender(AllocationAdvertSender sender) {
  g_sender = sender;
}

void SendAllocationAdvert(CRUdpLayer3Client* client, uint32_t group, uint16_t port, NodeState& node,
                          int mode, uint64_t refi) {
  CMsg2 term;
  term.SetCode(adv::INDI);
  term.SetInt16(adv::HWID, static_cast<uint16_t>(node.HWID));
  RUdpAddr to{};
  to.SetAddress(group);
  to.SetPort(port);
  AllocationAdvertSender send = g_sender != nullptr ? g_sender : SendAdvertMessage;
  int index = 0;
  while (index < kSourceSlots) {
    CMessage piece;
    BuildAdvertEnvelope(mode, term, &piece);
    int records = 0;
    for (; index < kSourceSlots && records < kAllocationRecordsPerMessage; ++index) {
      const SourceSlot& slot = node.slots[index];
      if (!Eligible(slot)) continue;
      AddRecord(piece, index, slot);
      PublishAllocation(index, slot.SWID, slot.Expire);
      ++records;
    }
    if (records == 0) break;
    piece.SetInt64(adv::STAR_ID, 0);
    piece.SetInt64(adv::REFI, refi);
    send(&piece, client, to, dbg_sac);
  }
}
