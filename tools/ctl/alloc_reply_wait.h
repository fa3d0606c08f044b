// The wait for the allocation reply that decides one request, shared by
// `tolvanctl alloc|renew|release` and the web view's allocations.
#pragma once

#include <functional>

#include "tools/ctl/advert_feed.h"
#include "tools/ctl/alloc_request.h"

namespace ctl {

// Reads `feed` until a reply piece from `node` makes `judge` decide, for at
// most timeout_s. A full piece that ends below the slot
// (kNotListedUnlessMore) decides kNotListed when no further piece follows
// within kNextPieceMs. Returns a kPending verdict on a time-out or a stop
// request; never kNotListedUnlessMore.
Verdict AwaitAllocReply(AdvertFeed& feed, uint32_t node, double timeout_s,
                        const std::function<Verdict(const AdvertInfo&)>& judge);

}  // namespace ctl
