// Sends systemd notify datagrams over an AF_UNIX datagram socket.
#include "platform/sd_notify.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

namespace sdnotify {
namespace {

// Fills `addr` from NOTIFY_SOCKET; returns its length, or 0 when unusable.
socklen_t NotifyAddress(const char* name, sockaddr_un* addr) {
  size_t len = strlen(name);
  if (len < 2 || len >= sizeof(addr->sun_path)) return 0;
  if (name[0] != '/' && name[0] != '@') return 0;
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, name, len);
  if (name[0] == '@') addr->sun_path[0] = '\0';
  // Abstract names have no terminating zero; path names may carry one.
  size_t path_len = name[0] == '@' ? len : len + 1;
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_len);
}

}  // namespace

bool Available() {
  const char* name = getenv("NOTIFY_SOCKET");
  return name != nullptr && name[0] != '\0';
}

int Send(std::string_view state) {
  const char* name = getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return ENOTCONN;
  sockaddr_un addr;
  socklen_t addr_len = NotifyAddress(name, &addr);
  if (addr_len == 0) return EINVAL;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&addr), addr_len);
  int err = sent < 0 ? errno : (static_cast<size_t>(sent) == state.size() ? 0 : EMSGSIZE);
  close(fd);
  return err;
}

}  // namespace sdnotify
