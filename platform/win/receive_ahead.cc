// No datagrams received ahead on Windows: the waits only wait, and the loop
// reads one datagram per server and pass with plain reads.
#include "platform/receive_ahead.h"

bool receive_ahead(int) {
  return false;
}

bool receiving_ahead(int) {
  return false;
}

int receive_ahead_take(int, AheadDatagram*, int) {
  return 0;
}

void receive_ahead_release(const AheadDatagram&) {}

ReceivePathStatus receive_path() {
  return {ReceivePath::kPlain, 0};
}

void receive_ahead_enable(bool) {}
