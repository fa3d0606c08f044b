// See alloc_reply_wait.h.
#include "tools/ctl/alloc_reply_wait.h"

#include "platform/tick.h"

namespace ctl {

Verdict AwaitAllocReply(AdvertFeed& feed, uint32_t node, double timeout_s,
                        const std::function<Verdict(const AdvertInfo&)>& judge) {
  uint32_t start = GetTickCount();
  uint32_t span = static_cast<uint32_t>(timeout_s * 1000 + 0.5);
  bool unless_more = false;
  uint32_t piece_at = 0;
  for (;;) {
    uint32_t now = GetTickCount();
    uint32_t elapsed = now - start;
    uint32_t left = elapsed >= span ? 0 : span - elapsed;
    if (unless_more) {
      uint32_t since = now - piece_at;
      if (since >= kNextPieceMs) return Verdict{Verdict::kNotListed, 0};
      left = kNextPieceMs - since;
    }
    if (left == 0) return Verdict{};
    AdvertInfo advert;
    Datagram heard;
    AdvertFeed::Result r = feed.Next(static_cast<int>(left), &advert, &heard);
    if (r == AdvertFeed::kStopped) return Verdict{};
    if (r != AdvertFeed::kAdvert || heard.from != node) continue;
    Verdict v = judge(advert);
    if (v.outcome == Verdict::kNotListedUnlessMore) {
      unless_more = true;
      piece_at = GetTickCount();
    } else if (v.outcome != Verdict::kPending) {
      return v;
    }
  }
}

}  // namespace ctl
