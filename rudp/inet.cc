// IPv4 socket addresses and datagram sockets mapped onto BSD sockets.
#include "rudp/inet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/wait.h"

namespace {

// The first IPv4 address the name service gives for `name`, host order.
bool LookupIPv4(const char* name, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool found = false;
  for (addrinfo* ai = result; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
      *address = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
      found = true;
    }
  }
  freeaddrinfo(result);
  return found;
}

// The decimal number in the leading digits of `text` (0 without digits),
// truncated to 16 bits.
uint16_t LeadingPort(const char* text) {
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<uint16_t>(value);
}

// The number in /proc/sys/net/ipv4/neigh/default/`name`, or `fallback`.
int64_t NeighbourSetting(const char* name, int64_t fallback) {
  char path[96];
  snprintf(path, sizeof path, "/proc/sys/net/ipv4/neigh/default/%s", name);
  FILE* file = fopen(path, "re");
  if (!file) return fallback;
  long long value = 0;
  bool read = fscanf(file, "%lld", &value) == 1 && value > 0;
  fclose(file);
  return read ? value : fallback;
}

sockaddr_in SocketAddress(const CInetAddress& address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(address.GetPort());
  addr.sin_addr.s_addr = htonl(address.GetAddress());
  return addr;
}

template <typename T>
int SetOption(int fd, int level, int name, const T& value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

int Membership(int fd, int name, uint32_t group, uint32_t interface) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interface);
  return SetOption(fd, IPPROTO_IP, name, request);
}

}  // namespace

int64_t NeighbourQueueBytes() {
  return NeighbourSetting("gc_thresh3", 1024) * NeighbourSetting("unres_qlen_bytes", 212992);
}

uint32_t ParseDottedAddress(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  uint32_t result = 0;
  uint32_t number = 0;  // saturates above 255, which is refused anyway
  int dots = 0;
  for (const char* p = text;; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      if (number <= 255) number = number * 10u + static_cast<uint32_t>(c - '0');
      continue;
    }
    if (c != '.' && c != ':' && c != '\0') return 0;
    if (number > 255) return 0;
    result = (result << 8) | number;
    number = 0;
    if (c != '.') return dots == 3 ? result : 0;
    ++dots;
  }
}

DottedAddress FormatDottedAddress(uint32_t address) {
  DottedAddress dotted;
  snprintf(dotted.text, sizeof dotted.text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
           (address >> 8) & 0xFF, address & 0xFF);
  return dotted;
}

CInetAddress::CInetAddress() = default;

CInetAddress::~CInetAddress() = default;

int CInetAddress::SetAddress(uint32_t address, uint16_t port) {
  address_ = address;
  port_ = port;
  return 0;
}

int CInetAddress::SetAny(uint16_t port) {
  return SetAddress(INADDR_ANY, port);
}

int CInetAddress::SetLocalHost(uint16_t port) {
  char name[257];
  if (gethostname(name, sizeof(name) - 1) != 0) return -1;
  name[sizeof(name) - 1] = '\0';
  uint32_t address = 0;
  if (!LookupIPv4(name, &address)) return -1;
  return SetAddress(address, port);
}

int CInetAddress::SetFromString(const char* text, uint16_t default_port) {
  if (text == nullptr) return -1;
  const char* colon = strchr(text, ':');
  uint16_t port = colon != nullptr ? LeadingPort(colon + 1) : default_port;
  uint32_t dotted = ParseDottedAddress(text);
  if (dotted != 0) return SetAddress(dotted, port);

  size_t length = colon != nullptr ? static_cast<size_t>(colon - text) : strlen(text);
  if (length < 1 || length > 79) return -1;
  char name[80];
  memcpy(name, text, length);
  name[length] = '\0';
  if (strcmp(name, "localhost") == 0) return SetLocalHost(port);
  uint32_t address = 0;
  if (!LookupIPv4(name, &address)) return -1;
  return SetAddress(address, port);
}

CInetSocket::~CInetSocket() {
  Close();
}

int CInetSocket::Create(bool stream) {
  if (fd_ >= 0) Close();
  fd_ = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  return fd_ < 0 ? -1 : 0;
}

int CInetSocket::Bind(uint16_t port, const char* host) {
  CInetAddress local;
  int set = host != nullptr ? local.SetFromString(host, port) : local.SetAny(port);
  if (set != 0) return -1;
  (void)SetOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1);
  (void)SetMulticastInterface(local.GetAddress());
  sockaddr_in addr = SocketAddress(local);
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    int error = errno;
    Close();
    errno = error;
    return -1;
  }
  return 0;
}

int CInetSocket::Close() {
  if (fd_ < 0) return -1;
  // The shutdown's result is ignored (a datagram socket is never connected):
  // it must not leave its error code behind for the caller to report.
  int saved = errno;
  (void)shutdown(fd_, SHUT_RDWR);
  wait_forget(fd_);
  errno = saved;
  int result = close(fd_);
  fd_ = -1;
  return result;
}

int CInetSocket::GetRcvBufSize() const {
  int size = 0;
  socklen_t length = sizeof(size);
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return -1;
  return size;
}

int CInetSocket::GetSndBufSize() const {
  int size = 0;
  socklen_t length = sizeof(size);
  if (getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return -1;
  return size;
}

int CInetSocket::SetSndBufSize(int bytes) {
  if (SetOption(fd_, SOL_SOCKET, SO_SNDBUFFORCE, bytes) != 0)
    (void)SetOption(fd_, SOL_SOCKET, SO_SNDBUF, bytes);
  return GetSndBufSize();
}

int CInetSocket::ReceiveFrom(CInetAddress& from, void* buffer, int size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in source{};
  socklen_t length = sizeof(source);
  // MSG_TRUNC makes the kernel report the datagram's true length, so that a
  // datagram cut to fit the buffer is reported instead of passed on short.
  ssize_t received = recvfrom(fd_, buffer, static_cast<size_t>(size), MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&source), &length);
  if (received < 0) return -1;
  if (received > size) {
    errno = EMSGSIZE;
    return -1;
  }
  from.SetAddress(ntohl(source.sin_addr.s_addr), ntohs(source.sin_port));
  return static_cast<int>(received);
}

int CInetSocket::WaitReadable(uint32_t ms) {
  return wait_readable(fd_, ms);
}

int CInetSocket::SendTo(const CInetAddress& to, const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in addr = SocketAddress(to);
  ssize_t sent = sendto(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int CInetSocket::Connect(const CInetAddress& to) {
  sockaddr_in addr = SocketAddress(to);
  return connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : -1;
}

int CInetSocket::Send(const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t sent = send(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int CInetSocket::Receive(void* buffer, int size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t received = recv(fd_, buffer, static_cast<size_t>(size), 0);
  return received < 0 ? -1 : static_cast<int>(received);
}

int CInetSocket::SetNoDelay() {
  return SetOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
}

int CInetSocket::SetRcvBufSize(int bytes) {
  return SetOption(fd_, SOL_SOCKET, SO_RCVBUF, bytes);
}

int CInetSocket::SetMulticastTtl(int ttl) {
  return SetOption(fd_, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(ttl & 0xFF));
}

int CInetSocket::SetMulticastInterface(uint32_t interface) {
  in_addr addr{htonl(interface)};
  return SetOption(fd_, IPPROTO_IP, IP_MULTICAST_IF, addr);
}

int CInetSocket::JoinGroup(uint32_t group, uint32_t interface) {
  return Membership(fd_, IP_ADD_MEMBERSHIP, group, interface);
}

int CInetSocket::LeaveGroup(uint32_t group, uint32_t interface) {
  return Membership(fd_, IP_DROP_MEMBERSHIP, group, interface);
}
