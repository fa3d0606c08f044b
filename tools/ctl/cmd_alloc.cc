// tolvanctl alloc, renew and release: one allocation request to a node and
// its outcome, or with --keep an allocation held until Ctrl+C.
#include <cstdio>
#include <functional>

#include "advert/advert_fields.h"
#include "platform/tick.h"
#include "tools/ctl/advert_feed.h"
#include "tools/ctl/alloc_reply_wait.h"
#include "tools/ctl/alloc_request.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

namespace {

// Sends `msg` as an acknowledged message; false (with a message) when the
// node did not acknowledge it.
bool SendAcknowledged(AdvertFeed& feed, const AllocOptions& o, CMessage* msg) {
  uint32_t error = 0;
  if (feed.Send(o.node, o.node_port, msg, 'M', &error)) return true;
  fprintf(stderr, "tolvanctl: %s:%u did not acknowledge the request (error %u)\n",
          IpText(o.node).c_str(), o.node_port, error);
  return false;
}

// The reply from the node that decides `judge` (see AwaitAllocReply).
Verdict AwaitReply(AdvertFeed& feed, const AllocOptions& o,
                   const std::function<Verdict(const AdvertInfo&)>& judge) {
  return AwaitAllocReply(feed, o.node, o.timeout_s, judge);
}

void NoReply(const AllocOptions& o) {
  fprintf(stderr, "tolvanctl: no allocation reply from %s within %g s\n", IpText(o.node).c_str(),
          o.timeout_s);
}

// One request and its outcome, printed; returns the exit status. First a
// READ tells who holds the slot; then the WRIN of the action and a READ
// again (a renewal has no reply of its own, so the READ's reply confirms the
// holder for every action).
int Request(AdvertFeed& feed, const AllocOptions& o, AllocAction action) {
  feed.Drain();
  CMessage read, wrin;
  BuildAllocationRequest(adv::READ, o.slot, o.owner, o.owner, &read);
  BuildAllocationRequest(adv::WRIN, o.slot, action == AllocAction::kRelease ? 0 : o.owner, o.owner,
                         &wrin);
  if (!SendAcknowledged(feed, o, &read)) return kExitNoAnswer;
  Verdict before =
      AwaitReply(feed, o, [&](const AdvertInfo& a) { return FindSlot(o.slot, o.owner, a); });
  if (before.outcome == Verdict::kPending) {
    NoReply(o);
    return kExitNoAnswer;
  }
  Outcome out;
  if (before.outcome == Verdict::kNotListed) {
    // Not offered: nothing is asked of the node.
    out = Report(action, o.slot, o.node, o.owner, 0, before);
  } else {
    feed.Drain();
    if (!SendAcknowledged(feed, o, &wrin) || !SendAcknowledged(feed, o, &read))
      return kExitNoAnswer;
    Verdict after = AwaitReply(
        feed, o, [&](const AdvertInfo& a) { return JudgeReply(action, o.slot, o.owner, a); });
    out = Report(action, o.slot, o.node, o.owner, before.holder, after);
  }
  if (out.status == kExitNoAnswer) {
    NoReply(o);
    return kExitNoAnswer;
  }
  printf("%s\n", out.text.c_str());
  return out.status;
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
