// See alloc_request.h.
#include "tools/ctl/alloc_request.h"

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "rudp/msg2.h"

namespace ctl {

void BuildAllocationRequest(uint32_t code, int slot, uint64_t busy, uint64_t refi, CMsg2* out) {
  CMsg2 item;
  item.SetCode(adv::INDI);
  item.SetInt64(adv::BUSY, busy);
  out->Clear();
  out->SetCode(code);
  out->SetInt64(adv::REFI, refi);
  out->SetMsg(adv::SourceId(slot), &item);
}

Verdict JudgeReply(AllocAction action, int slot, uint64_t owner, const AdvertInfo& reply) {
  Verdict v;
  if (reply.type != kAdvertAllocReply || !reply.has_refi || reply.refi != owner) return v;
  for (const AllocationInfo& a : reply.allocations) {
    if (a.slot != slot) continue;
    v.holder = a.owner;
    bool granted = action == AllocAction::kRelease ? a.owner == 0 : a.owner == owner;
    v.outcome = granted ? Verdict::kGranted : Verdict::kRefused;
    return v;
  }
  // Records come in slot order, a full piece holds 32: a short piece, or one
  // that already went past the slot, is the last word on it.
  bool last_piece = reply.allocations.size() < size_t(kAllocationRecordsPerMessage);
  bool past = !reply.allocations.empty() && reply.allocations.back().slot > slot;
  if (last_piece || past) v.outcome = Verdict::kNotListed;
  return v;
}

}  // namespace ctl
