// IPv4 socket addresses and sockets over the platform's sockets (platform/socket.h).
#include "rudp/inet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/socket.h"
#include "platform/wait.h"

namespace {

// The decimal number in the leading digits of `text` (0 without digits),
// truncated to 16 bits.
uint16_t LeadingPort(const char* text) {
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<uint16_t>(value);
}

}  // namespace

int64_t NeighbourQueueBytes() {
  return socket_neighbour_queue_bytes();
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
  return SetAddress(0, port);
}

int CInetAddress::SetLocalHost(uint16_t port) {
  char name[257];
  if (socket_host_name(name, sizeof name) != 0) return -1;
  uint32_t address = 0;
  if (!socket_lookup_ipv4(name, &address)) return -1;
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
  if (!socket_lookup_ipv4(name, &address)) return -1;
  return SetAddress(address, port);
}

CInetSocket::~CInetSocket() {
  Close();
}

int CInetSocket::Create(bool stream) {
  if (fd_ >= 0) Close();
  fd_ = socket_open(stream);
  return fd_ < 0 ? -1 : 0;
}

int CInetSocket::Bind(uint16_t port, const char* host) {
  CInetAddress local;
  int set = host != nullptr ? local.SetFromString(host, port) : local.SetAny(port);
  if (set != 0) return -1;
  (void)socket_set_option(fd_, SocketOption::kReuseAddress, 1);
  (void)SetMulticastInterface(local.GetAddress());
  if (socket_bind(fd_, local.GetAddress(), local.GetPort()) != 0) {
    int error = errno;
    Close();
    errno = error;
    return -1;
  }
  return 0;
}

int CInetSocket::Close() {
  if (fd_ < 0) return -1;
  // Shut down first, so that a wait that holds the socket lets go of it.
  socket_shutdown(fd_);
  int saved = errno;
  wait_forget(fd_);
  errno = saved;
  int result = socket_close(fd_);
  fd_ = -1;
  return result;
}

int CInetSocket::GetRcvBufSize() const {
  int size = 0;
  return socket_get_option(fd_, SocketOption::kReceiveBuffer, &size) == 0 ? size : -1;
}

int CInetSocket::GetSndBufSize() const {
  int size = 0;
  return socket_get_option(fd_, SocketOption::kSendBuffer, &size) == 0 ? size : -1;
}

int CInetSocket::SetSndBufSize(int bytes) {
  if (socket_set_option(fd_, SocketOption::kSendBufferForce, bytes) != 0)
    (void)socket_set_option(fd_, SocketOption::kSendBuffer, bytes);
  return GetSndBufSize();
}

int CInetSocket::ReceiveFrom(CInetAddress& from, void* buffer, int size) {
  uint32_t address = 0;
  uint16_t port = 0;
  int received = socket_receive_from(fd_, buffer, size, &address, &port);
  if (received >= 0) from.SetAddress(address, port);
  return received;
}

int CInetSocket::WaitReadable(uint32_t ms) {
  return wait_readable(fd_, ms);
}

int CInetSocket::SendTo(const CInetAddress& to, const void* data, int length) {
  return socket_send_to(fd_, to.GetAddress(), to.GetPort(), data, length);
}

int CInetSocket::Connect(const CInetAddress& to) {
  return socket_connect(fd_, to.GetAddress(), to.GetPort());
}

int CInetSocket::Send(const void* data, int length) {
  return socket_send(fd_, data, length);
}

int CInetSocket::Receive(void* buffer, int size) {
  return socket_receive(fd_, buffer, size);
}

int CInetSocket::SetNoDelay() {
  return socket_set_option(fd_, SocketOption::kNoDelay, 1);
}

int CInetSocket::SetRcvBufSize(int bytes) {
  return socket_set_option(fd_, SocketOption::kReceiveBuffer, bytes);
}

int CInetSocket::SetMulticastTtl(int ttl) {
  return socket_set_option(fd_, SocketOption::kMulticastTtl, ttl);
}

int CInetSocket::SetMulticastInterface(uint32_t interface) {
  return socket_multicast_interface(fd_, interface);
}

int CInetSocket::JoinGroup(uint32_t group, uint32_t interface) {
  return socket_membership(fd_, true, group, interface);
}

int CInetSocket::LeaveGroup(uint32_t group, uint32_t interface) {
  return socket_membership(fd_, false, group, interface);
}
