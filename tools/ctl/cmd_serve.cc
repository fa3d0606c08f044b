// tolvanctl serve: the browse model kept on this thread, as `browse --watch`
// keeps it, and shown by a web server (serve_http.h) on threads of its own.
// After every batch of changes this thread publishes the events and, at most
// a few times a second and at least once a second, the network's JSON.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "advert/terminal_table.h"
#include "platform/tick.h"
#include "tools/ctl/advert_feed.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/serve_http.h"
#include "tools/ctl/serve_hub.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

namespace {

constexpr uint32_t kAskEveryMs = 2000;     // ask a terminal again at most this often
constexpr uint32_t kSnapshotMinMs = 200;   // rebuild the JSON at most this often
constexpr uint32_t kSnapshotMaxMs = 1000;  // and at least this often (ages move on)
constexpr size_t kEventRing = 4096;

uint32_t Ms(double seconds) {
  return static_cast<uint32_t>(seconds * 1000 + 0.5);
}

// One change in the form of `browse --watch --json`, without its newline.
std::string EventLine(const Change& change) {
  return ChangeJson(change, WallMicros() / 1000).dump();
}

void Publish(ServeHub& hub, const NetworkView& view, uint32_t now) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::map<uint32_t, uint16_t> nodes;
  for (const auto& [key, t] : view.terminals()) {
    list.push_back(TerminalJson(t, now));
    nodes[t.address] = t.port_known ? t.udpc : 4000;
  }
  hub.SetSnapshot(nlohmann::ordered_json{{"terminals", list}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
  hub.SetNodes(std::move(nodes));
}

}  // namespace

int RunServe(const ServeOptions& o) {
  AdvertFeed feed;
  std::string error;
  if (!feed.Open(o.net, &error)) {
    fprintf(stderr, "tolvanctl: %s\n", error.c_str());
    return kExitRefused;
  }
  ServeHub hub(kEventRing, o.max_streams);
  WebConfig config;
  config.allow_alloc = o.allow_alloc;
  config.hosts = o.hosts;
  config.net = o.net;
  config.stale_s = o.stale_s;
  config.age_s = o.age_s;
  config.max_streams = o.max_streams;
  WebServer web(hub, config);
  if (!web.Start(o.address, o.port, &error)) {
    fprintf(stderr, "tolvanctl: %s\n", error.c_str());
    return kExitRefused;
  }
  std::string shown = o.address.find(':') != std::string::npos ? "[" + o.address + "]" : o.address;
  printf("tolvanctl: serving http://%s:%u/ (%s)\n", shown.c_str(), web.port(),
         o.allow_alloc ? "allocation allowed" : "read-only");
  fflush(stdout);

  NetworkView view;
  std::vector<Change> changes;
  uint32_t last_snapshot = GetTickCount() - kSnapshotMaxMs;
  bool dirty = true;
  for (;;) {
    AdvertInfo advert;
    Datagram heard;
    AdvertFeed::Result r = feed.Next(100, &advert, &heard);
    if (r == AdvertFeed::kStopped) break;
    uint32_t now = GetTickCount();
    if (r == AdvertFeed::kAdvert)
      view.Apply(advert, heard.from, heard.tick, heard.wall_us / 1000, &changes);
    if (o.resolve) {
      for (const Terminal* t : view.DueForRequest(now, kAskEveryMs)) {
        CMessage request;
        BuildFullInfoRequest(&request);
        uint32_t code = 0;
        feed.Send(t->address, FullInfoRequestPort(t->pver, t->udpc), &request, 0, &code);
      }
    }
    view.Age(now, Ms(o.age_s), &changes);
    if (!changes.empty()) dirty = true;
    // The snapshot goes first, so a page that reloads on an event finds it.
    // Rebuilt when the socket has been read empty, so that a burst of adverts
    // (a network's full adverts at once) is taken before the JSON is made.
    uint32_t since = now - last_snapshot;
    bool drained = r == AdvertFeed::kNothing;
    bool due =
        drained ? since >= (dirty ? kSnapshotMinMs : kSnapshotMaxMs) : since >= 2 * kSnapshotMaxMs;
    if (due) {
      Publish(hub, view, now);
      last_snapshot = now;
      dirty = false;
    }
    if (dirty) continue;  // hold the events until their snapshot is out
    for (const Change& c : changes) hub.Publish(EventLine(c));
    changes.clear();
  }
  web.Stop();
  return kExitOk;
}

}  // namespace ctl
