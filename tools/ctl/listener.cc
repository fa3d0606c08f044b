// Group and port listeners of tolvanctl; see listener.h.
#include "tools/ctl/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "platform/tick.h"

namespace ctl {

namespace {

constexpr size_t kMaxDatagram = 65536;

std::string Errno(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

bool Listener::Bind(uint32_t address, uint16_t port, std::string* error) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return *error = Errno("socket"), false;
  int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    *error = Errno("bind");
    return false;
  }
  port_ = port;
  return true;
}

bool Listener::OpenGroup(uint32_t group, uint16_t port, uint32_t iface, std::string* error) {
  if (!Bind(group, port, error)) return false;
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(iface);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    *error = Errno("joining the group");
    return false;
  }
  return true;
}

bool Listener::OpenPort(uint16_t port, uint32_t iface, std::string* error) {
  return Bind(iface, port, error);
}

bool Listener::Receive(Datagram* out) {
  out->bytes.resize(kMaxDatagram);
  sockaddr_in from{};
  iovec iov{out->bytes.data(), out->bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
  if (n < 0) return false;
  out->bytes.resize(static_cast<size_t>(n));
  out->from = ntohl(from.sin_addr.s_addr);
  out->from_port = ntohs(from.sin_port);
  out->to = 0;
  out->to_port = port_;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      memcpy(&info, CMSG_DATA(c), sizeof info);
      out->to = ntohl(info.ipi_addr.s_addr);
    }
  }
  out->tick = GetTickCount();
  out->wall_us = WallMicros();
  return true;
}

int WaitAny(const std::vector<Listener*>& listeners, int timeout_ms) {
  std::vector<pollfd> fds;
  for (Listener* l : listeners) fds.push_back({l->fd(), POLLIN, 0});
  int n = poll(fds.data(), fds.size(), timeout_ms);
  if (n < 0) return errno == EINTR ? -2 : -1;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) return static_cast<int>(i);
  return -1;
}

int64_t WallMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace ctl
