// The non-blocking routing daemon of the whole-daemon tests, over Windows
// Sockets (the twin of tests/support/routing_stub.cc).
#include "tests/support/routing_stub.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace testnet {
namespace {

bool NonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

RoutingStub::~RoutingStub() {
  Drop();
  if (listen_ >= 0) closesocket(static_cast<SOCKET>(listen_));
}

bool RoutingStub::Listen(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  listen_ = static_cast<int>(s);
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return NonBlocking(s) && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         listen(s, 8) == 0;
}

bool RoutingStub::Accept() {
  SOCKET s = accept(static_cast<SOCKET>(listen_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  // An accepted socket inherits the listener's non-blocking mode; said again
  // for clarity.
  NonBlocking(s);
  Drop();
  conn_ = static_cast<int>(s);
  return true;
}

std::string RoutingStub::Read() {
  std::string text;
  char buffer[512];
  int n;
  while (conn_ >= 0 && (n = recv(static_cast<SOCKET>(conn_), buffer, sizeof buffer, 0)) > 0) {
    text.append(buffer, n);
  }
  return text;
}

bool RoutingStub::Send(const std::string& text) {
  size_t done = 0;
  while (conn_ >= 0 && done < text.size()) {
    int n = send(static_cast<SOCKET>(conn_), text.data() + done,
                 static_cast<int>(text.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return conn_ >= 0;
}

void RoutingStub::Drop() {
  if (conn_ >= 0) closesocket(static_cast<SOCKET>(conn_));
  conn_ = -1;
}

void RoutingStub::Serve(const std::string& text) {
  Accept();
  Read();
  if (!text.empty()) Send(text);
}

}  // namespace testnet
