// The HTTP side of `tolvanctl serve` (cpp-httplib): the page's static files,
// the network as JSON (/api/network, the form of `browse --json`), the changes
// as server-sent events (/api/events, one `browse --watch --json` object per
// event), the page's settings (/api/config) and, only when allowed,
// allocation requests (POST /api/alloc). Every answer is built from the
// ServeHub; the server runs on threads of its own until Stop.
//
// An event-stream client that stops reading is dropped: every write waits at
// most the write time-out for room in the socket, and a client whose place in
// the hub's ring was overwritten is closed; nothing is queued per client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/ctl/commands.h"
#include "tools/ctl/serve_hub.h"

namespace httplib {
class Server;
}

namespace ctl {

struct WebConfig {
  bool allow_alloc = false;
  std::vector<std::string> hosts;  // names besides address literals and localhost
  NetOptions net;                  // where allocation requests are sent from
  double stale_s = 30;             // the page marks a node stale after this silence
  double age_s = 180;              // and the model drops it after this one
  size_t max_streams = 128;        // event-stream clients at once
  int write_timeout_ms = 5000;     // a client that takes no data this long is dropped
  int heartbeat_ms = 15000;        // a comment line on an idle stream
  double alloc_timeout_s = 3;      // wait for a node's allocation reply
};

class WebServer {
 public:
  WebServer(ServeHub& hub, WebConfig config);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds address:port (port 0: any free port) and starts serving. False
  // with a message when the address cannot be bound.
  bool Start(const std::string& address, uint16_t port, std::string* error);
  // Ends every stream and joins the server's threads.
  void Stop();
  uint16_t port() const { return port_; }

 private:
  void Routes();
  ServeHub& hub_;
  WebConfig config_;
  std::string token_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace ctl
