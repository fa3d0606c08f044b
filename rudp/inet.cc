// IPv4 socket addresses and datagram sockets mapped onto BSD sockets.
#include "rudp/inet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/tick.h"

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

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

CInetAddress::CInetAddress() {
  memset(&addr_, 0, sizeof(addr_));
}

CInetAddress::~CInetAddress() = default;

int CInetAddress::SetAddress(uint32_t address, uint16_t port) {
  memset(&addr_, 0, sizeof(addr_));
  addr_.sin_family = AF_INET;
  addr_.sin_port = htons(port);
  addr_.sin_addr.s_addr = htonl(address);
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

uint32_t CInetAddress::GetAddress() const {
  return ntohl(addr_.sin_addr.s_addr);
}

uint16_t CInetAddress::GetPort() const {
  return ntohs(addr_.sin_port);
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
  int one = 1;
  (void)setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  in_addr interface = local.addr_.sin_addr;
  (void)setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&local.addr_), sizeof(local.addr_)) != 0) {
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
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof(bytes)) != 0)
    (void)setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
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
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  const bool forever = ms == 0xFFFFFFFFu;
  const int64_t deadline = MonotonicMs() + ms;
  for (;;) {
    int64_t left = forever ? -1 : deadline - MonotonicMs();
    if (!forever && left < 0) left = 0;
    pollfd entry{fd_, POLLIN, 0};
    int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) {
      if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
      }
      return 1;
    }
    if (ready < 0 && errno != EINTR) return -1;
    // A wait cut short by a signal, or one longer than poll can take, goes on
    // for the rest of the limit.
    if (ready == 0 && !forever && MonotonicMs() >= deadline) {
      // On a test-driven (frozen) tick counter the time-out is simulated time
      // too, so that retry schedules measured with the counter still run out.
      if (tick::IsManual()) tick::Advance(ms);
      return 0;
    }
  }
}

int CInetSocket::SendTo(const CInetAddress& to, const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t sent = sendto(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&to.addr_), sizeof(to.addr_));
  return sent < 0 ? -1 : static_cast<int>(sent);
}
