// The tests' raw-socket helpers over Windows Sockets.
#include "tests/support/socket_util.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace testnet {

uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  int len = sizeof a;
  if (getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

bool ReadableWithin(int fd, int ms) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(fd);
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, ms) == 1;
}

}  // namespace testnet
