// What the tests' raw sockets need beyond platform/socket.h: the port the
// system chose for a socket, and a wait in real time (never simulated time,
// which the daemon's waits in platform/wait.h follow while the tick counter
// is frozen). One file per system: socket_util.cc, win/socket_util.cc.
#pragma once

#include <cstdint>

namespace testnet {

// The local port of a bound socket, or 0.
uint16_t LocalPort(int fd);
// True when `fd` is readable (or has an error pending) within `ms` of real time.
bool ReadableWithin(int fd, int ms);

}  // namespace testnet
