// tolvanctl browse and tolvanctl request: the terminals on the advertisement
// group, once or as they change, and the full information of one node.
#include <algorithm>
#include <cstdio>

#include "advert/terminal_table.h"
#include "platform/tick.h"
#include "tools/ctl/advert_feed.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/network_view.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

namespace {

// A terminal is asked again at most this often while its information is missing.
constexpr uint32_t kAskEveryMs = 2000;

uint32_t Ms(double seconds) {
  return static_cast<uint32_t>(seconds * 1000 + 0.5);
}

// Asks every terminal whose full information is missing, as the daemon asks.
void Resolve(NetworkView& view, AdvertFeed& feed, uint32_t now) {
  for (const Terminal* t : view.DueForRequest(now, kAskEveryMs)) {
    CMessage request;
    BuildFullInfoRequest(&request);
    uint32_t error = 0;
    feed.Send(t->address, FullInfoRequestPort(t->pver, t->udpc), &request, 0, &error);
  }
}

// Listens until `until` (a tick count; none when `forever`), feeding the view;
// false when stopped by Ctrl+C.
template <class OnChanges>
bool Listen(AdvertFeed& feed, NetworkView& view, uint32_t start, uint32_t span, bool forever,
            bool resolve, uint32_t age_ms, OnChanges on_changes) {
  std::vector<Change> changes;
  for (;;) {
    uint32_t now = GetTickCount();
    uint32_t elapsed = now - start;
    if (!forever && elapsed >= span) return true;
    int wait = forever ? 500 : static_cast<int>(std::min<uint32_t>(span - elapsed, 500));
    AdvertInfo advert;
    Datagram heard;
    AdvertFeed::Result r = feed.Next(wait, &advert, &heard);
    if (r == AdvertFeed::kStopped) return false;
    now = GetTickCount();
    if (r == AdvertFeed::kAdvert)
      view.Apply(advert, heard.from, heard.tick, heard.wall_us / 1000, &changes);
    if (resolve) Resolve(view, feed, now);
    view.Age(now, age_ms, &changes);
    if (!on_changes(changes)) return true;
    changes.clear();
  }
}

}  // namespace

int RunBrowse(const BrowseOptions& o) {
  AdvertFeed feed;
  std::string error;
  if (!feed.Open(o.net, &error)) {
    fprintf(stderr, "tolvanctl: %s\n", error.c_str());
    return kExitRefused;
  }
  NetworkView view;
  uint32_t start = GetTickCount();
  bool forever = o.watch && o.timeout_s <= 0;
  Listen(feed, view, start, Ms(o.timeout_s), forever, o.resolve, Ms(o.age_s),
         [&](const std::vector<Change>& changes) {
           if (!o.watch) return true;
           for (const Change& c : changes)
             if (ChangeSelected(o.select, c)) PrintChange(stdout, c, o.format, WallMicros() / 1000);
           return !StdoutGone();  // `--watch | head` ends with head
         });
  if (!o.watch) {
    Listing listing{o.format, o.compact, ColourWanted(stdout), o.select};
    PrintNetwork(stdout, view, listing, GetTickCount());
  }
  return kExitOk;
}

int RunRequest(const RequestOptions& o) {
  AdvertFeed feed;
  std::string error;
  if (!feed.Open(o.net, &error)) {
    fprintf(stderr, "tolvanctl: %s\n", error.c_str());
    return kExitRefused;
  }
  NetworkView view;
  CMessage request;
  BuildFullInfoRequest(&request);
  // The first request goes out at once, the others every kAskEveryMs.
  uint32_t error_code = 0;
  feed.Send(o.node, o.node_port, &request, 0, &error_code);
  uint32_t start = GetTickCount();
  uint32_t last_sent = start;
  bool answered = false;
  // The node takes one request per advert slot; ask again until it answers.
  Listen(feed, view, start, Ms(o.timeout_s), false, false, UINT32_MAX,
         [&](const std::vector<Change>&) {
           const Terminal* t = view.Find(o.node);
           if (t != nullptr && t->complete) return !(answered = true);
           uint32_t now = GetTickCount();
           if (now - last_sent >= kAskEveryMs) {
             feed.Send(o.node, o.node_port, &request, 0, &error_code);
             last_sent = now;
           }
           return true;
         });
  if (!answered) {
    fprintf(stderr, "tolvanctl: no full advert from %s within %g s\n", IpText(o.node).c_str(),
            o.timeout_s);
    return kExitNoAnswer;
  }
  PrintTerminal(stdout, *view.Find(o.node), o.format, GetTickCount());
  return kExitOk;
}

}  // namespace ctl
