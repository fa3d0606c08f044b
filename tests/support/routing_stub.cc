// The non-blocking routing daemon of the whole-daemon tests.
#include "tests/support/routing_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testnet {

RoutingStub::~RoutingStub() {
  Drop();
  if (listen_ >= 0) close(listen_);
}

bool RoutingStub::Listen(uint16_t port) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return false;
  int one = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 8) == 0;
}

bool RoutingStub::Accept() {
  int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return false;
  Drop();
  conn_ = fd;
  return true;
}

std::string RoutingStub::Read() {
  std::string text;
  char buffer[512];
  ssize_t n;
  while (conn_ >= 0 && (n = recv(conn_, buffer, sizeof buffer, 0)) > 0) text.append(buffer, n);
  return text;
}

bool RoutingStub::Send(const std::string& text) {
  size_t done = 0;
  while (conn_ >= 0 && done < text.size()) {
    ssize_t n = send(conn_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return conn_ >= 0;
}

void RoutingStub::Drop() {
  if (conn_ >= 0) close(conn_);
  conn_ = -1;
}

void RoutingStub::Serve(const std::string& text) {
  Accept();
  Read();
  if (!text.empty()) Send(text);
}

}  // namespace testnet
