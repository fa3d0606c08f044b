// Group and port listeners of tolvanctl; see listener.h.
#include "tools/ctl/listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace ctl {

namespace {

constexpr size_t kMaxDatagram = 65536;

std::string Errno(const char* what) {
  return std::string(what) + ": " + strerror(errno);
}

}  // namespace

std::string InterfaceText(const Interface& i) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{htonl(i.address)};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return i.name.empty() ? std::string(text) : i.name + " " + text;
}

std::vector<Interface> MulticastInterfaces() {
  std::vector<Interface> found;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return found;
  for (ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    unsigned flags = i->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
    uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    found.push_back({i->ifa_name, address});
  }
  freeifaddrs(all);
  return found;
}

Listener::~Listener() {
  Close();
}

void Listener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  capture_ = false;
  joined_.clear();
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

bool Listener::Join(uint32_t group, const Interface& on, std::string* error) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(on.address);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    *error = Errno("joining the group");
    return false;
  }
  joined_.push_back(on);
  return true;
}

bool Listener::OpenGroup(uint32_t group, uint16_t port, uint32_t iface, std::string* error) {
  if (!Bind(group, port, error)) return false;
  return JoinInterfaces(group, iface, error);
}

bool Listener::OpenPort(uint16_t port, uint32_t iface, std::string* error) {
  return Bind(iface, port, error);
}

bool Listener::OpenCapture(uint16_t port, uint32_t iface, std::string* error) {
  fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd_ < 0) return *error = Errno("capture socket"), false;
  // Only unfragmented UDP to `port` reaches this program; the kernel drops
  // the rest (the audio streams above all) before they are copied.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                   // IP protocol
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),  //
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                   // flags, fragment offset
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3FFF, 4, 0),      // MF or an offset: drop
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                  // X = IP header length
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),                   // UDP destination port
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),         //
      BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    return *error = Errno("capture filter"), false;
  if (iface != 0) {
    unsigned index = 0;
    for (const Interface& i : MulticastInterfaces())
      if (i.address == iface) index = if_nametoindex(i.name.c_str());
    if (index == 0) return *error = "no interface has the address of --interface", false;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_IP);
    local.sll_ifindex = static_cast<int>(index);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return *error = Errno("capture socket"), false;
  }
  capture_ = true;
  capture_to_ = iface;
  port_ = port;
  return true;
}

bool Listener::ReceiveCaptured(Datagram* out) {
  for (;;) {
    out->bytes.resize(kMaxDatagram);
    sockaddr_ll from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(fd_, out->bytes.data(), out->bytes.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;
    // What this machine receives: not its own sends, not others' traffic
    // that a promiscuous interface happens to show.
    if (from.sll_pkttype != PACKET_HOST && from.sll_pkttype != PACKET_BROADCAST) continue;
    const uint8_t* ip = out->bytes.data();
    size_t header = n >= 20 ? size_t(ip[0] & 0x0F) * 4 : 0;
    if (header < 20 || size_t(n) < header + 8 || (ip[0] >> 4) != 4) continue;
    const uint8_t* udp = ip + header;
    auto be16 = [](const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); };
    auto be32 = [](const uint8_t* p) {
      return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    uint32_t to = be32(ip + 16);
    if (capture_to_ != 0 && to != capture_to_ && from.sll_pkttype != PACKET_BROADCAST) continue;
    size_t total = std::min<size_t>(size_t(n), be16(ip + 2));
    size_t udp_length = be16(udp + 4);
    if (udp_length < 8 || header + udp_length > total) continue;
    out->from = be32(ip + 12);
    out->from_port = be16(udp);
    out->to = to;
    out->to_port = be16(udp + 2);
    out->bytes.erase(out->bytes.begin() + header + udp_length, out->bytes.end());
    out->bytes.erase(out->bytes.begin(), out->bytes.begin() + header + 8);
    StampArrival(out);
    return true;
  }
}

bool Listener::Receive(Datagram* out) {
  if (capture_) return ReceiveCaptured(out);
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
  StampArrival(out);
  return true;
}

int WaitAny(const std::vector<Listener*>& listeners, int timeout_ms) {
  std::vector<pollfd> fds;
  for (Listener* l : listeners) fds.push_back({static_cast<int>(l->fd()), POLLIN, 0});
  int n = poll(fds.data(), fds.size(), timeout_ms);
  if (n < 0) return errno == EINTR ? -2 : -1;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) return static_cast<int>(i);
  return -1;
}

bool PortHeld(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  bool held =
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 && errno == EADDRINUSE;
  close(fd);
  return held;
}

int64_t WallMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace ctl
