// tolvanctl alloc, renew and release: one allocation request to a node and
// its outcome, or with --keep an allocation held until Ctrl+C.
#include <cstdio>

#include "advert/advert_fields.h"
#include "platform/tick.h"
#include "tools/ctl/advert_feed.h"
#include "tools/ctl/alloc_request.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

namespace {

const char* Verb(AllocAction action) {
  switch (action) {
    case AllocAction::kAlloc:
      return "allocated";
    case AllocAction::kRenew:
      return "renewed";
    case AllocAction::kRelease:
      return "released";
  }
  return "";
}

// Sends the WRIN of the action and then a READ of the slot, both as
// acknowledged messages: a renewal has no reply of its own, so the READ's
// reply confirms the holder for every action. False when the node did not
// acknowledge.
bool SendRequests(AdvertFeed& feed, const AllocOptions& o, AllocAction action) {
  uint64_t busy = action == AllocAction::kRelease ? 0 : o.owner;
  CMessage wrin, read;
  BuildAllocationRequest(adv::WRIN, o.slot, busy, o.owner, &wrin);
  BuildAllocationRequest(adv::READ, o.slot, o.owner, o.owner, &read);
  uint32_t error = 0;
  if (feed.Send(o.node, o.node_port, &wrin, 'M', &error) &&
      feed.Send(o.node, o.node_port, &read, 'M', &error))
    return true;
  fprintf(stderr, "tolvanctl: %s:%u did not acknowledge the request (error %u)\n",
          IpText(o.node).c_str(), o.node_port, error);
  return false;
}

// Waits for the reply from the node that decides the request.
Verdict AwaitReply(AdvertFeed& feed, const AllocOptions& o, AllocAction action) {
  uint32_t start = GetTickCount();
  uint32_t span = static_cast<uint32_t>(o.timeout_s * 1000 + 0.5);
  for (;;) {
    uint32_t elapsed = GetTickCount() - start;
    if (elapsed >= span) return Verdict{};
    AdvertInfo advert;
    Datagram heard;
    AdvertFeed::Result r = feed.Next(static_cast<int>(span - elapsed), &advert, &heard);
    if (r == AdvertFeed::kStopped) return Verdict{};
    if (r != AdvertFeed::kAdvert || heard.from != o.node) continue;
    Verdict v = JudgeReply(action, o.slot, o.owner, advert);
    if (v.outcome != Verdict::kPending) return v;
  }
}

// One request and its outcome, printed; returns the exit status.
int Request(AdvertFeed& feed, const AllocOptions& o, AllocAction action) {
  feed.Drain();
  if (!SendRequests(feed, o, action)) return kExitNoAnswer;
  Verdict v = AwaitReply(feed, o, action);
  char slot[8];
  snprintf(slot, sizeof slot, "S%03d", o.slot);
  std::string where = slot + (" on " + IpText(o.node));
  switch (v.outcome) {
    case Verdict::kGranted:
      printf("%s %s for %s\n", where.c_str(), Verb(action), OwnerText(o.owner).c_str());
      return kExitOk;
    case Verdict::kRefused:
      if (v.holder == 0)
        printf("refused: %s is not allocated (a shareable source)\n", where.c_str());
      else
        printf("refused: %s is held by %s\n", where.c_str(), OwnerText(v.holder).c_str());
      return kExitRefused;
    case Verdict::kNotListed:
      printf("refused: %s is not offered for allocation (no source, or a backfeed)\n",
             where.c_str());
      return kExitRefused;
    case Verdict::kPending:
      break;
  }
  fprintf(stderr, "tolvanctl: no allocation reply from %s within %g s\n", IpText(o.node).c_str(),
          o.timeout_s);
  return kExitNoAnswer;
}

// Sleeps `seconds` unless Ctrl+C comes first; false when it did.
bool Pause(AdvertFeed& feed, double seconds) {
  uint32_t start = GetTickCount();
  uint32_t span = static_cast<uint32_t>(seconds * 1000 + 0.5);
  AdvertInfo advert;
  Datagram heard;
  for (uint32_t elapsed = 0; elapsed < span; elapsed = GetTickCount() - start)
    if (feed.Next(static_cast<int>(span - elapsed), &advert, &heard) == AdvertFeed::kStopped)
      return false;
  return true;
}

// --keep: renew every interval until Ctrl+C, then release.
int Keep(AdvertFeed& feed, const AllocOptions& o) {
  while (Pause(feed, o.interval_s)) {
    int status = Request(feed, o, AllocAction::kRenew);
    if (status == kExitRefused) return status;  // lost to another owner: nothing to release
    fflush(stdout);
  }
  // The stop request has been seen; the release still needs its waits.
  ResetStopRequest();
  return Request(feed, o, AllocAction::kRelease);
}

}  // namespace

int RunAlloc(const AllocOptions& o) {
  AdvertFeed feed;
  std::string error;
  if (!feed.Open(o.net, &error)) {
    fprintf(stderr, "tolvanctl: %s\n", error.c_str());
    return kExitRefused;
  }
  int status = Request(feed, o, o.action);
  if (status != kExitOk || !o.keep || o.action == AllocAction::kRelease) return status;
  fflush(stdout);
  return Keep(feed, o);
}

}  // namespace ctl
