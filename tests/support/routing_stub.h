// The routing daemon's side of the routing link for whole-daemon tests that
// drive the daemon between the passes of its loop: a listening TCP socket on
// 127.0.0.1 (port 93 by default) that never blocks. Accept takes the
// daemon's newest connection, Read gives what it sent, Send writes lines,
// Drop closes the connection as a routing daemon that goes away.
#pragma once

#include <cstdint>
#include <string>

namespace testnet {

class RoutingStub {
 public:
  RoutingStub() = default;
  ~RoutingStub();
  RoutingStub(const RoutingStub&) = delete;
  RoutingStub& operator=(const RoutingStub&) = delete;

  bool Listen(uint16_t port = 93);
  // Takes a waiting connection, closing the current one; false when none waits.
  bool Accept();
  bool connected() const { return conn_ >= 0; }
  // Everything the daemon sent on the connection since the last call.
  std::string Read();
  // Writes all of `text`; false when the connection is gone.
  bool Send(const std::string& text);
  void Drop();
  // Accepts a waiting connection, reads what waits, and sends `text` (if any).
  void Serve(const std::string& text);

 private:
  int listen_ = -1;
  int conn_ = -1;
};

}  // namespace testnet
