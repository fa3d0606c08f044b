// Routing-link sockets: a TCP stream of CInetSocket, errno as the error code.
#include "core/routing_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rudp/inet.h"

namespace {

constexpr const char* kPrefix = "bmrlib";

}  // namespace

int routing_connect(CInetSocket& link, uint32_t address, uint16_t port) {
  if (address == 0) address = kRoutingAddress;
  if (port == 0) port = kRoutingPort;
  if (link.Create(true) != 0) {
    fprintf(stderr, "%s: socket() failed err=%d\n", kPrefix, errno);
    return -1;
  }
  if (link.SetNoDelay() != 0) {
    fprintf(stderr, "%s: setsockopt(TCP_NODELAY) failed err=%d\n", kPrefix, errno);
  }
  CInetAddress peer;
  peer.SetAddress(address, port);
  if (link.Connect(peer) != 0) {
    int error = errno;
    fprintf(stderr, "%s: connect(%s:%d) failed err=%d\n", kPrefix,
            FormatDottedAddress(address).text, port, error);
    link.Close();
    return -1;
  }
  return 0;
}

int routing_send(CInetSocket& link, const char* text) {
  if (link.Send(text, static_cast<int>(strlen(text))) < 0) {
    fprintf(stderr, "%s: send(%s) failed err=%d\n", kPrefix, text, errno);
    return -1;
  }
  return 0;
}

int routing_receive(CInetSocket& link, char* buffer, int size) {
  return link.Receive(buffer, size);
}

void routing_close(CInetSocket& link) {
  link.Close();
}
