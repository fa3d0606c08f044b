// See alloc_request.h.
#include "tools/ctl/alloc_request.h"

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "rudp/msg2.h"
#include "tools/ctl/browse_output.h"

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

Verdict FindSlot(int slot, uint64_t owner, const AdvertInfo& reply) {
  Verdict v;
  if (reply.type != kAdvertAllocReply || !reply.has_refi || reply.refi != owner) return v;
  for (const AllocationInfo& a : reply.allocations) {
    if (a.slot != slot) continue;
    v.holder = a.owner;
    v.outcome = Verdict::kGranted;
    return v;
  }
  // Records come in slot order, a full piece holds 32: a short piece, or one
  // that already went past the slot, is the last word on it; a full piece
  // that ends below it is, unless another piece follows.
  bool last_piece = reply.allocations.size() < size_t(kAllocationRecordsPerMessage);
  bool past = !reply.allocations.empty() && reply.allocations.back().slot > slot;
  if (last_piece || past)
    v.outcome = Verdict::kNotListed;
  else
    v.outcome = Verdict::kNotListedUnlessMore;
  return v;
}

Verdict JudgeReply(AllocAction action, int slot, uint64_t owner, const AdvertInfo& reply) {
  Verdict v = FindSlot(slot, owner, reply);
  if (v.outcome != Verdict::kGranted) return v;
  bool granted = action == AllocAction::kRelease ? v.holder == 0 : v.holder == owner;
  v.outcome = granted ? Verdict::kGranted : Verdict::kRefused;
  return v;
}

Outcome Report(AllocAction action, int slot, uint32_t node, uint64_t owner, uint64_t before,
               const Verdict& after) {
  char where[40];
  snprintf(where, sizeof where, "S%03d on %s", slot, IpText(node).c_str());
  std::string me = OwnerText(owner);
  switch (after.outcome) {
    case Verdict::kGranted:
      break;
    case Verdict::kRefused:
      if (after.holder == 0)
        return {std::string("refused: ") + where + " is not allocated (a shareable source)", 1};
      return {std::string("refused: ") + where + " is held by " + OwnerText(after.holder), 1};
    case Verdict::kNotListed:
    case Verdict::kNotListedUnlessMore:
      return {std::string("refused: ") + where +
                  " is not offered for allocation (no source, or a backfeed)",
              1};
    case Verdict::kPending:
      return {"", 2};
  }
  switch (action) {
    case AllocAction::kAlloc:
      if (before == owner)
        return {std::string(where) + " renewed for " + me + " (already held)", 0};
      return {std::string(where) + " allocated for " + me, 0};
    case AllocAction::kRenew:
      if (before == 0) return {std::string(where) + " was free: allocated afresh for " + me, 0};
      return {std::string(where) + " renewed for " + me, 0};
    case AllocAction::kRelease:
      if (before == 0) return {std::string(where) + " was not allocated: nothing to release", 0};
      if (before != owner)
        return {std::string(where) + " released: it was held by " + OwnerText(before) +
                    " (the upper 48 bits of " + me + " match)",
                0};
      return {std::string(where) + " released for " + me, 0};
  }
  return {"", 2};
}

}  // namespace ctl
