// IPv4 sockets on Windows Sockets 2. Socket handles are kept as ints (the
// system hands out small handle values); every failure sets errno through
// platform/win/socket_error.h. Sends never wait: datagram sockets are
// non-blocking from the start, stream sockets from their connect on (the
// waits' WSAEventSelect makes every socket it sees non-blocking anyway).
// There is no batch read: one datagram a call.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which they need.
#include <mswsock.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/win/socket_error.h"

namespace {

SOCKET Handle(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  return addr;
}

template <typename T>
int SetOption(int fd, int level, int name, const T& value) {
  if (setsockopt(Handle(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0)
    return 0;
  return fail_with_wsa_error();
}

int SetNonBlocking(int fd) {
  u_long on = 1;
  return ioctlsocket(Handle(fd), FIONBIO, &on) == 0 ? 0 : fail_with_wsa_error();
}

// A datagram socket whose datagram drew an ICMP "port unreachable" would
// fail its next read with WSAECONNRESET; the daemon wants the datagrams of
// its other peers instead, as on Linux.
void IgnorePortUnreachable(int fd) {
  BOOL report = FALSE;
  DWORD returned = 0;
  (void)WSAIoctl(Handle(fd), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
                 nullptr, nullptr);
}

std::once_flag g_started;
std::atomic<int> g_start_error{0};

}  // namespace

int socket_startup() {
  std::call_once(g_started, [] {
    WSADATA data{};
    int error = WSAStartup(MAKEWORD(2, 0), &data);
    if (error == 0 && data.wVersion != MAKEWORD(2, 0)) {
      WSACleanup();
      error = WSAVERNOTSUPPORTED;
    }
    g_start_error = error;
  });
  return g_start_error.load();
}

int socket_open(bool stream) {
  if (int error = socket_startup(); error != 0) {
    errno = errno_of_wsa_error(error);
    return -1;
  }
  const int type = stream ? SOCK_STREAM : SOCK_DGRAM;
  const int protocol = stream ? IPPROTO_TCP : IPPROTO_UDP;
  SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // Systems before Windows 7 SP1 know no WSA_FLAG_NO_HANDLE_INHERIT.
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) (void)SetHandleInformation(HANDLE(s), HANDLE_FLAG_INHERIT, 0);
  }
  if (s == INVALID_SOCKET) return fail_with_wsa_error();
  if (s > SOCKET(INT_MAX)) {
    closesocket(s);
    errno = EMFILE;
    return -1;
  }
  int fd = static_cast<int>(s);
  if (!stream) {
    IgnorePortUnreachable(fd);
    if (SetNonBlocking(fd) != 0) {
      int error = errno;
      closesocket(s);
      errno = error;
      return -1;
    }
  }
  return fd;
}

void socket_shutdown(int fd) {
  int saved = errno;
  (void)shutdown(Handle(fd), SD_BOTH);
  errno = saved;
}

int socket_close(int fd) {
  return closesocket(Handle(fd)) == 0 ? 0 : fail_with_wsa_error();
}

int socket_bind(int fd, uint32_t address, uint16_t port) {
  sockaddr_in addr = SocketAddress(address, port);
  if (bind(Handle(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return 0;
  return fail_with_wsa_error();
}

int socket_connect(int fd, uint32_t address, uint16_t port) {
  sockaddr_in addr = SocketAddress(address, port);
  if (connect(Handle(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    return fail_with_wsa_error();
  return SetNonBlocking(fd);
}

int socket_send_to(int fd, uint32_t address, uint16_t port, const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in addr = SocketAddress(address, port);
  int sent = sendto(Handle(fd), static_cast<const char*>(data), length, 0,
                    reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  return sent == SOCKET_ERROR ? fail_with_wsa_error() : sent;
}

int socket_send(int fd, const void* data, int length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  int sent = send(Handle(fd), static_cast<const char*>(data), length, 0);
  return sent == SOCKET_ERROR ? fail_with_wsa_error() : sent;
}

int socket_receive_from(int fd, void* buffer, int size, uint32_t* address, uint16_t* port) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_in source{};
  int length = sizeof(source);
  // A datagram longer than the buffer fails with WSAEMSGSIZE (EMSGSIZE) and
  // is consumed, as the Linux side reports it.
  int received = recvfrom(Handle(fd), static_cast<char*>(buffer), size, 0,
                          reinterpret_cast<sockaddr*>(&source), &length);
  if (received == SOCKET_ERROR) return fail_with_wsa_error();
  *address = ntohl(source.sin_addr.s_addr);
  *port = ntohs(source.sin_port);
  return received;
}

int socket_receive(int fd, void* buffer, int size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  int received = recv(Handle(fd), static_cast<char*>(buffer), size, 0);
  return received == SOCKET_ERROR ? fail_with_wsa_error() : received;
}

int socket_receive_batch(int fd, uint8_t* slots, uint32_t slot_size, int count,
                         SocketDatagram* out) {
  if (count < 1) return 0;
  sockaddr_in source{};
  int length = sizeof(source);
  int received = recvfrom(Handle(fd), reinterpret_cast<char*>(slots), int(slot_size), 0,
                          reinterpret_cast<sockaddr*>(&source), &length);
  bool truncated = false;
  if (received == SOCKET_ERROR) {
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return 0;
    if (error != WSAEMSGSIZE) {
      errno = errno_of_wsa_error(error);
      return -1;
    }
    truncated = true;
    received = int(slot_size);
  }
  out[0] = {uint32_t(received), truncated, ntohl(source.sin_addr.s_addr), ntohs(source.sin_port)};
  return 1;
}

int socket_set_option(int fd, SocketOption option, int value) {
  switch (option) {
    case SocketOption::kReuseAddress:
      return SetOption(fd, SOL_SOCKET, SO_REUSEADDR, BOOL(value != 0));
    case SocketOption::kReceiveBuffer:
      return SetOption(fd, SOL_SOCKET, SO_RCVBUF, value);
    case SocketOption::kSendBuffer:
      return SetOption(fd, SOL_SOCKET, SO_SNDBUF, value);
    case SocketOption::kSendBufferForce:
      break;  // no such option: the caller asks within the limit instead
    case SocketOption::kNoDelay:
      return SetOption(fd, IPPROTO_TCP, TCP_NODELAY, BOOL(value != 0));
    case SocketOption::kMulticastTtl:
      return SetOption(fd, IPPROTO_IP, IP_MULTICAST_TTL, DWORD(value & 0xFF));
  }
  errno = ENOPROTOOPT;
  return -1;
}

int socket_get_option(int fd, SocketOption option, int* value) {
  if (option != SocketOption::kReceiveBuffer && option != SocketOption::kSendBuffer) {
    errno = EINVAL;
    return -1;
  }
  int name = option == SocketOption::kReceiveBuffer ? SO_RCVBUF : SO_SNDBUF;
  int length = sizeof(*value);
  if (getsockopt(Handle(fd), SOL_SOCKET, name, reinterpret_cast<char*>(value), &length) == 0)
    return 0;
  return fail_with_wsa_error();
}

int socket_multicast_interface(int fd, uint32_t interface) {
  in_addr addr{};
  addr.s_addr = htonl(interface);
  return SetOption(fd, IPPROTO_IP, IP_MULTICAST_IF, addr);
}

int socket_membership(int fd, bool join, uint32_t group, uint32_t interface) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interface);
  return SetOption(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, request);
}

bool socket_lookup_ipv4(const char* name, uint32_t* address) {
  if (socket_startup() != 0) return false;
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
  if (size == 0 || size - 1 > size_t(INT_MAX) || socket_startup() != 0) return -1;
  if (gethostname(out, int(size - 1)) != 0) return fail_with_wsa_error();
  out[size - 1] = '\0';
  return 0;
}

int64_t socket_neighbour_queue_bytes() {
  // The system keeps no such settings to read: the Linux kernel's defaults
  // (1024 neighbours of 212992 bytes each) size the send buffer alike.
  return int64_t(1024) * 212992;
}
