// Builds and sends the allocation advertisement and writes the allocation
// mirror; see alloc_advert.h.
#include "alloc/alloc_advert.h"

#include <cstdio>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "alloc/allocation.h"
#include "platform/keystore.h"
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

void PublishAllocation(int index, uint64_t owner, uint32_t expiry) {
  char path[sizeof kSourceAllocationKey + 16];
  snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, index);
  keystore::Key* key = nullptr;
  if (keystore::CreateKey(path, true, &key) != 0) return;
  uint8_t swid[8];
  uint8_t expire[4];
  for (int i = 0; i < 8; ++i) swid[i] = static_cast<uint8_t>(owner >> (8 * i));
  for (int i = 0; i < 4; ++i) expire[i] = static_cast<uint8_t>(expiry >> (8 * i));
  keystore::SetValue(key, "SWID", keystore::REG_QWORD, swid, sizeof swid);
  keystore::SetValue(key, "Expire", keystore::REG_DWORD, expire, sizeof expire);
  keystore::CloseKey(key);
}
