// See serve_alloc.h.
#include "tools/ctl/serve_alloc.h"

#include "advert/advert_fields.h"
#include "platform/tick.h"
#include "tools/ctl/advert_feed.h"
#include "tools/ctl/alloc_reply_wait.h"
#include "tools/ctl/browse_output.h"

namespace ctl {

namespace {

const char* Verb(AllocAction action) {
  return action == AllocAction::kAlloc   ? "allocated"
         : action == AllocAction::kRenew ? "renewed"
                                         : "released";
}

}  // namespace

const char* OutcomeName(AllocResult::Outcome outcome) {
  switch (outcome) {
    case AllocResult::kGranted:
      return "granted";
    case AllocResult::kRefused:
      return "refused";
    case AllocResult::kNotListed:
      return "not-listed";
    case AllocResult::kNoAnswer:
      return "no-answer";
    case AllocResult::kFailed:
      break;
  }
  return "failed";
}

AllocResult MakeAllocation(const NetOptions& net, const AllocCall& call, uint16_t node_port,
                           double timeout_s) {
  AllocResult result;
  char slot[8];
  snprintf(slot, sizeof slot, "S%03d", call.slot);
  std::string where = slot + (" on " + IpText(call.node));
  AdvertFeed feed;
  std::string error;
  if (!feed.Open(net, &error)) {
    result.message = error;
    return result;
  }
  uint64_t busy = call.action == AllocAction::kRelease ? 0 : call.owner;
  CMessage wrin, read;
  BuildAllocationRequest(adv::WRIN, call.slot, busy, call.owner, &wrin);
  BuildAllocationRequest(adv::READ, call.slot, call.owner, call.owner, &read);
  uint32_t code = 0;
  if (!feed.Send(call.node, node_port, &wrin, 'M', &code) ||
      !feed.Send(call.node, node_port, &read, 'M', &code)) {
    result.outcome = AllocResult::kNoAnswer;
    result.message = IpText(call.node) + " did not acknowledge the request";
    return result;
  }
  Verdict v = AwaitAllocReply(feed, call.node, timeout_s, [&](const AdvertInfo& a) {
    return JudgeReply(call.action, call.slot, call.owner, a);
  });
  result.holder = v.holder;
  switch (v.outcome) {
    case Verdict::kGranted:
      result.outcome = AllocResult::kGranted;
      result.message = where + " " + Verb(call.action) + " for " + OwnerText(call.owner);
      break;
    case Verdict::kRefused:
      result.outcome = AllocResult::kRefused;
      result.message = v.holder == 0
                           ? "refused: " + where + " is not allocated (a shareable source)"
                           : "refused: " + where + " is held by " + OwnerText(v.holder);
      break;
    case Verdict::kNotListed:
    case Verdict::kNotListedUnlessMore:  // never left by the wait
      result.outcome = AllocResult::kNotListed;
      result.message = "refused: " + where + " is not offered for allocation";
      break;
    case Verdict::kPending:
      result.outcome = AllocResult::kNoAnswer;
      result.message = "no allocation reply from " + IpText(call.node);
      break;
  }
  return result;
}

}  // namespace ctl
