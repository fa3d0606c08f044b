// The receiving side of tolvanctl: plain UDP sockets that hear the
// advertisement group, or a unicast port, without taking part in the RUDP
// exchange (they never acknowledge), so a daemon on the same machine keeps
// hearing everything it heard before.
//
// The group socket is bound to the group address itself with SO_REUSEADDR, so
// a daemon's own socket on the group port gets a copy of every advert and all
// unicast traffic to that port still goes to the daemon. Each datagram comes
// with its source and destination (IP_PKTINFO) and the time it was read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

struct Datagram {
  uint32_t from = 0;
  uint16_t from_port = 0;
  uint32_t to = 0;  // destination address (the group, or this machine's address)
  uint16_t to_port = 0;
  uint32_t tick = 0;    // GetTickCount when read
  int64_t wall_us = 0;  // wall clock when read, microseconds since 1970
  std::vector<uint8_t> bytes;
};

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Joins `group` (host order) on the interface with address `iface` (0: the
  // system's choice) and listens on group:port. False with a message.
  bool OpenGroup(uint32_t group, uint16_t port, uint32_t iface, std::string* error);
  // Listens on unicast `port` of address `iface` (0: every address).
  bool OpenPort(uint16_t port, uint32_t iface, std::string* error);

  int fd() const { return fd_; }
  // Reads one waiting datagram; false when none could be read.
  bool Receive(Datagram* out);

 private:
  bool Bind(uint32_t address, uint16_t port, std::string* error);
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Waits up to `timeout_ms` (-1: without limit) until one of the listeners has
// a datagram; returns the index of the first readable one, -1 on time-out, -2
// when interrupted by a signal.
int WaitAny(const std::vector<Listener*>& listeners, int timeout_ms);

// Wall clock in microseconds since 1970.
int64_t WallMicros();

}  // namespace ctl
