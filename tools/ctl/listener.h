// The receiving side of tolvanctl: plain UDP sockets that hear the
// advertisement group, or a unicast port, without taking part in the RUDP
// exchange (they never acknowledge), so a daemon on the same machine keeps
// hearing everything it heard before.
//
// The group socket is bound to the group address itself with SO_REUSEADDR, so
// a daemon's own socket on the group port gets a copy of every advert and all
// unicast traffic to that port still goes to the daemon. Each datagram comes
// with its source and destination (IP_PKTINFO) and the time it was read.
//
// Without a chosen interface the group is joined on every interface that can
// carry it (up, multicast, not loopback), so a machine whose default route
// leads elsewhere still hears the audio network.
//
// listener.cc serves Linux; win/listener.cc serves Windows, which cannot bind
// to a group address nor capture (see there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// A local interface that the group was joined on.
struct Interface {
  std::string name;  // "eth1"; empty when the system chose
  uint32_t address = 0;
};
// "eth1 198.18.0.9" (or the address alone).
std::string InterfaceText(const Interface& i);

// The IPv4 interfaces that are up, multicast-capable and not loopback.
std::vector<Interface> MulticastInterfaces();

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

  // Joins `group` (host order) on the interface with address `iface` (0: on
  // every multicast interface, or the system's choice when there is none)
  // and listens on group:port. False with a message.
  bool OpenGroup(uint32_t group, uint16_t port, uint32_t iface, std::string* error);
  // The interfaces the group was joined on.
  const std::vector<Interface>& joined() const { return joined_; }
  // Listens on unicast `port` of address `iface` (0: every address).
  bool OpenPort(uint16_t port, uint32_t iface, std::string* error);
  // Hears the UDP datagrams that arrive for `port` (to `iface` when not 0,
  // or broadcast) through a capture socket: a copy of each, so whatever
  // program holds the port keeps receiving every datagram. Needs
  // CAP_NET_RAW; false with a message (and errno EPERM) without it. Windows
  // has no such socket: false with errno ENOSYS there.
  // Fragmented datagrams are not reassembled and are left out.
  bool OpenCapture(uint16_t port, uint32_t iface, std::string* error);

  // The socket: a descriptor on Linux, a socket handle on Windows; -1 when closed.
  intptr_t fd() const { return fd_; }
  // Closes the socket; the listener may be opened again.
  void Close();
  // Reads one waiting datagram; false when none could be read.
  bool Receive(Datagram* out);

 private:
  bool Bind(uint32_t address, uint16_t port, std::string* error);
  bool Join(uint32_t group, const Interface& on, std::string* error);
  // After the bind: joins `group` on `iface`, or on every multicast
  // interface when it is 0 (listener_join.cc, the same on every system).
  bool JoinInterfaces(uint32_t group, uint32_t iface, std::string* error);
  bool ReceiveCaptured(Datagram* out);
  intptr_t fd_ = -1;
  bool capture_ = false;
  uint32_t capture_to_ = 0;  // OpenCapture's `iface`
  std::vector<Interface> joined_;
  uint16_t port_ = 0;
};

// Waits up to `timeout_ms` (-1: without limit) until one of the listeners has
// a datagram; returns the index of the first readable one, -1 on time-out, -2
// when interrupted by a signal.
int WaitAny(const std::vector<Listener*>& listeners, int timeout_ms);

// True when some socket of this machine holds UDP `port` on the wildcard
// address (a daemon's server, for one).
bool PortHeld(uint16_t port);

// Wall clock in microseconds since 1970.
int64_t WallMicros();

// Stamps a datagram read just now with the tick count and the wall clock.
void StampArrival(Datagram* d);

}  // namespace ctl
