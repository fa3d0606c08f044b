// StampArrival (listener.h): the project's tick count, which tests drive,
// read apart from the system headers of the sockets, whose GetTickCount of
// the same name is the system's own.
#include "platform/tick.h"
#include "tools/ctl/listener.h"

namespace ctl {

void StampArrival(Datagram* d) {
  d->tick = GetTickCount();
  d->wall_us = WallMicros();
}

}  // namespace ctl
