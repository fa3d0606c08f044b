// tolvanctl browse and tolvanctl request: the terminals on the advertisement
// group, once or as they change, and the full information of one node.
#include <algorithm>
#include <cstdio>

#include "advert/advert_fields.h"
#include "advert/terminal_table.h"
#include "platform/tick.h"
#include "tools/ctl/advert_feed.h"
#include "tools/ctl/alloc_request.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/network_view.h"
#include "tools/ctl/os.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

namespace {

// A terminal is asked again at most this often while its information is
// missing (backing off from there).
constexpr uint32_t kAskEveryMs = 2000;
// Requests of every kind sent to nodes, at most, per second.
constexpr uint32_t kRequestsPerSecond = 20;
// The longest time between two short adverts of a node: 10 s at a fixed
// advert slot, 5 to 15 s at random without one. A browse that listened this
// long has heard every node there is.
constexpr uint32_t kCycleMs = 15000;
// An allocation-state query is answered at once; wait this long for it.
constexpr uint32_t kStateAnswerMs = 1500;

uint32_t Ms(double seconds) {
  return static_cast<uint32_t>(seconds * 1000 + 0.5);
}

// How many requests may go out now: a bucket of kRequestsPerSecond that
// refills continuously.
class RequestBudget {
 public:
  explicit RequestBudget(uint32_t now) : last_(now) {}
  size_t Available(uint32_t now) {
    tokens_ = std::min<uint64_t>(kRequestsPerSecond * 1000ull,
                                 tokens_ + uint64_t(now - last_) * kRequestsPerSecond);
    last_ = now;
    return static_cast<size_t>(tokens_ / 1000);
  }
  void Spend(size_t n) { tokens_ -= std::min<uint64_t>(tokens_, n * 1000ull); }

 private:
  uint64_t tokens_ = kRequestsPerSecond * 1000ull;  // thousandths of a request
  uint32_t last_;
};

// Asks the terminals whose full information is missing, as the daemon asks,
// and the complete ones for their allocation state, within the budget.
// Datagrams only: a send never waits for an acknowledgement.
void Resolve(NetworkView& view, AdvertFeed& feed, RequestBudget& budget, uint32_t now) {
  size_t room = budget.Available(now);
  if (room == 0) return;
  std::vector<const Terminal*> due = view.DueForRequest(now, kAskEveryMs, room);
  for (const Terminal* t : due) {
    CMessage request;
    BuildFullInfoRequest(&request);
    uint32_t error = 0;
    feed.Send(t->address, FullInfoRequestPort(t->pver, t->udpc), &request, 0, &error);
  }
  std::vector<const Terminal*> state = view.DueForStateQuery(now, room - due.size());
  for (const Terminal* t : state) {
    CMessage request;
    BuildAllocationRequest(adv::READ, t->sources.begin()->first, 0, 0, &request);
    uint32_t error = 0;
    feed.Send(t->address, FullInfoRequestPort(t->pver, t->udpc), &request, 0, &error);
  }
  budget.Spend(due.size() + state.size());
}

// True when nothing more is to be learnt from a terminal: its sources are
// complete and its allocation state known (or asked in vain), or it never
// answered.
bool Settled(const Terminal& t, uint32_t now) {
  if (t.unanswered) return true;
  if (!t.complete) return false;
  if (t.state_known || t.sources.empty() || !t.port_known) return true;
  return t.state_asks >= kMaxStateAsks ||
         (t.state_asks > 0 && static_cast<uint32_t>(now - t.state_asked_at) >= kStateAnswerMs);
}

// "3 terminals heard, 2 complete, 12 s left", rewritten in place on a terminal.
void ShowProgress(const NetworkView& view, uint32_t left_ms) {
  size_t complete = 0;
  for (const auto& [key, t] : view.terminals()) complete += t.complete ? 1 : 0;
  fprintf(stderr, "\r%zu terminal%s heard, %zu complete, %u s left\033[K", view.terminals().size(),
          view.terminals().size() == 1 ? "" : "s", complete, (left_ms + 999) / 1000);
  fflush(stderr);
}

std::string Listening(const NetOptions& net, const std::vector<Interface>& joined) {
  std::string text = "Listening on " + IpText(net.group) + ":" + std::to_string(net.port) + " on ";
  for (size_t i = 0; i < joined.size(); ++i)
    text += (i == 0 ? "" : ", ") + (joined[i].address == 0 ? std::string("the system's choice")
                                                           : InterfaceText(joined[i]));
  return text;
}

// Listens until `until` (a tick count; none when `forever`), feeding the view;
// false when stopped by Ctrl+C.
template <class OnChanges>
bool Listen(AdvertFeed& feed, NetworkView& view, uint32_t start, uint32_t span, bool forever,
            bool resolve, uint32_t age_ms, OnChanges on_changes) {
  std::vector<Change> changes;
  RequestBudget budget(start);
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
    if (resolve) Resolve(view, feed, budget, now);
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
  std::vector<std::string> where{Listening(o.net, feed.joined())};
  bool progress = !o.watch && IsTerminal(stderr);
  if (o.watch && o.format == Format::kTable) printf("%s\n", where[0].c_str());
  NetworkView view;
  uint32_t start = GetTickCount();
  uint32_t span = Ms(o.timeout_s);
  bool forever = o.watch && o.timeout_s <= 0;
  uint32_t last_shown = start - 1000;
  bool finished = Listen(
      feed, view, start, span, forever, o.resolve, Ms(o.age_s),
      [&](const std::vector<Change>& changes) {
        uint32_t now = GetTickCount();
        if (view.TakeBoundNotice())
          fprintf(stderr,
                  "tolvanctl: more than %zu terminals heard: each new one now replaces the one "
                  "heard least recently\n",
                  kMaxTerminals);
        if (o.watch) {
          for (const Change& c : changes)
            if (ChangeSelected(o.select, c)) PrintChange(stdout, c, o.format, WallMicros() / 1000);
          return !StdoutGone();  // `--watch | head` ends with head
        }
        if (progress && now - last_shown >= 500) {
          ShowProgress(view, span - std::min(span, now - start));
          last_shown = now;
        }
        // One whole cycle heard and nothing left to learn: the view is whole.
        if (now - start < kCycleMs) return true;
        for (const auto& [key, t] : view.terminals())
          if (!Settled(t, now)) return true;
        return false;
      });
  if (progress) fprintf(stderr, "\r\033[K");
  if (!finished && !o.watch) return kExitInterrupted;
  if (o.watch) return kExitOk;
  Listing listing{o.format, o.compact, ColourWanted(stdout), o.select};
  PrintNetwork(stdout, view, listing, GetTickCount(), &where);
  if (view.terminals().empty()) {
    fprintf(stderr, "tolvanctl: no terminal heard within %g s; %s\n", o.timeout_s,
            o.net.iface != 0 ? "is --interface the audio network's interface?"
                             : "choose the audio network's interface with --interface");
    return kExitNoAnswer;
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
