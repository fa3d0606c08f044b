// An allocation request made from the web page: the same exchange as
// `tolvanctl alloc|renew|release` (the WRIN of the action, then a READ of the
// slot, both acknowledged, and the allocation reply judged), on sockets of
// its own so that the browse model's feed is never held up. Blocks the
// calling web thread for at most about the acknowledgement waits and the
// reply time-out.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ctl/alloc_request.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/serve_policy.h"

namespace ctl {

struct AllocResult {
  enum Outcome { kGranted, kRefused, kNotListed, kNoAnswer, kFailed };
  Outcome outcome = kFailed;
  uint64_t holder = 0;  // kRefused: who holds the slot (0: nobody, a shareable source)
  std::string message;  // one line for people, as tolvanctl alloc prints it
};

AllocResult MakeAllocation(const NetOptions& net, const AllocCall& call, uint16_t node_port,
                           double timeout_s);

// "granted", "refused", "not-listed", "no-answer", "failed".
const char* OutcomeName(AllocResult::Outcome outcome);

}  // namespace ctl
