// Runs an RUDP server's receive side on a thread of its own for tests that
// put a lossy relay (lossy_relay.h) between it and its peers: the thread
// waits on the socket in real time and calls `service` only when a datagram
// is there, so the service may take it with a zero wait (WaitForMessage or
// WaitForMsg with limit 0) and a frozen tick counter is never moved by it.
#pragma once

#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>

namespace testnet {

class ServerThread {
 public:
  ServerThread(int fd, std::function<void()> service)
      : thread_([this, fd, service = std::move(service)] {
          while (running_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) == 1) service();
          }
        }) {}
  ~ServerThread() { Stop(); }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace testnet
