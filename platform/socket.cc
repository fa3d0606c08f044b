// IPv4 sockets on Linux: BSD sockets, recvmmsg for batches.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  return addr;
}

template <typename T>
int SetOption(int fd, int level, int name, const T& value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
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

}  // namespace

int socket_startup() {
  return 0;
}

int socket_open(bool stream) {
  return socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
}

void socket_shutdown(int fd) {
  int saved = errno;
  (void)shutdown(fd, SHUT_RDWR);
  errno = saved;
}

int socket_close(int fd) {
  return close(fd);
}

int socket_bind(int fd, uint32_t address, uint16_t port) {
  sockaddr_in addr = SocketAddress(address, port);
  return bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : -1;
}

int socket_connect(int fd, uint32_t address, uint16_t port) {
  sockaddr_in addr = SocketAddress(address, port);
  return connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0 ? 0 : -1;
}

int socket_send_to(int fd, uint32_t address, uint16_t port, const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in addr = SocketAddress(address, port);
  ssize_t sent = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int socket_send(int fd, const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t sent = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int socket_receive_from(int fd, void* buffer, int size, uint32_t* address, uint16_t* port) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in source{};
  socklen_t length = sizeof(source);
  // MSG_TRUNC makes the kernel report the datagram's true length, so that a
  // datagram cut to fit the buffer is reported instead of passed on short.
  ssize_t received = recvfrom(fd, buffer, static_cast<size_t>(size), MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&source), &length);
  if (received < 0) return -1;
  if (received > size) {
    errno = EMSGSIZE;
    return -1;
  }
  *address = ntohl(source.sin_addr.s_addr);
  *port = ntohs(source.sin_port);
  return static_cast<int>(received);
}

int socket_receive(int fd, void* buffer, int size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t received = recv(fd, buffer, static_cast<size_t>(size), 0);
  return received < 0 ? -1 : static_cast<int>(received);
}

int socket_receive_batch(int fd, uint8_t* slots, uint32_t slot_size, int count,
                         SocketDatagram* out) {
  constexpr int kMost = 64;
  if (count > kMost) count = kMost;
  mmsghdr headers[kMost];
  iovec pieces[kMost];
  sockaddr_in sources[kMost];
  for (int i = 0; i < count; ++i) {
    headers[i] = {};
    sources[i] = {};
    pieces[i] = {slots + size_t(i) * slot_size, slot_size};
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = &sources[i];
    headers[i].msg_hdr.msg_namelen = sizeof sources[i];
  }
  int got = recvmmsg(fd, headers, unsigned(count), MSG_DONTWAIT, nullptr);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  for (int i = 0; i < got; ++i) {
    out[i].length = headers[i].msg_len;
    out[i].truncated = (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    out[i].address = ntohl(sources[i].sin_addr.s_addr);
    out[i].port = ntohs(sources[i].sin_port);
  }
  return got;
}

int socket_set_option(int fd, SocketOption option, int value) {
  switch (option) {
    case SocketOption::kReuseAddress:
      return SetOption(fd, SOL_SOCKET, SO_REUSEADDR, value);
    case SocketOption::kReceiveBuffer:
      return SetOption(fd, SOL_SOCKET, SO_RCVBUF, value);
    case SocketOption::kSendBuffer:
      return SetOption(fd, SOL_SOCKET, SO_SNDBUF, value);
    case SocketOption::kSendBufferForce:
      return SetOption(fd, SOL_SOCKET, SO_SNDBUFFORCE, value);
    case SocketOption::kNoDelay:
      return SetOption(fd, IPPROTO_TCP, TCP_NODELAY, value);
    case SocketOption::kMulticastTtl:
      return SetOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, static_cast<unsigned char>(value & 0xFF));
  }
  errno = EINVAL;
  return -1;
}

int socket_get_option(int fd, SocketOption option, int* value) {
  int name = option == SocketOption::kReceiveBuffer ? SO_RCVBUF : SO_SNDBUF;
  if (option != SocketOption::kReceiveBuffer && option != SocketOption::kSendBuffer) {
    errno = EINVAL;
    return -1;
  }
  socklen_t length = sizeof(*value);
  return getsockopt(fd, SOL_SOCKET, name, value, &length) == 0 ? 0 : -1;
}

int socket_multicast_interface(int fd, uint32_t interface) {
  in_addr addr{htonl(interface)};
  return SetOption(fd, IPPROTO_IP, IP_MULTICAST_IF, addr);
}

int socket_membership(int fd, bool join, uint32_t group, uint32_t interface) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interface);
  return SetOption(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, request);
}

bool socket_lookup_ipv4(const char* name, uint32_t* address) {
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

int socket_host_name(char* out, size_t size) {
  if (size == 0 || gethostname(out, size - 1) != 0) return -1;
  out[size - 1] = '\0';
  return 0;
}

int64_t socket_neighbour_queue_bytes() {
  return NeighbourSetting("gc_thresh3", 1024) * NeighbourSetting("unres_qlen_bytes", 212992);
}

std::string socket_error_text(int error) {
  return strerror(error);
}

int socket_error_code(int error) {
  return error;
}
