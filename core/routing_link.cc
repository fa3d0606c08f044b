// Routing-link sockets: BSD TCP sockets, errno as the error code.
#include "core/routing_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPrefix = "bmrlib";

}  // namespace

int routing_connect(uint32_t address, uint16_t port) {
  if (address == 0) address = htonl(kRoutingAddress);
  if (port == 0) port = kRoutingPort;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "%s: socket() failed err=%d\n", kPrefix, errno);
    return -1;
  }
  int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    fprintf(stderr, "%s: setsockopt(TCP_NODELAY) failed err=%d\n", kPrefix, errno);
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    int error = errno;
    const auto* octet = reinterpret_cast<const uint8_t*>(&address);
    fprintf(stderr, "%s: connect(%d.%d.%d.%d:%d) failed err=%d\n", kPrefix, octet[0], octet[1],
            octet[2], octet[3], port, error);
    close(fd);
    return -1;
  }
  return fd;
}

int routing_send(int socket, const char* text) {
  if (send(socket, text, strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    fprintf(stderr, "%s: send(%s) failed err=%d\n", kPrefix, text, errno);
    return -1;
  }
  return 0;
}

void routing_close(int socket) {
  if (socket >= 0) close(socket);
}
