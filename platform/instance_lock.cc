// The instance lock as a bound abstract AF_UNIX socket; see instance_lock.h.
#include "platform/instance_lock.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>

namespace {

int g_lock_fd = -1;

}  // namespace

int instance_lock_take(const char* name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t len = strlen(name);
  if (len == 0 || len + 1 > sizeof addr.sun_path) return EINVAL;
  memcpy(addr.sun_path + 1, name, len);  // a leading zero: the abstract namespace
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
    int err = errno;
    close(fd);
    return err;
  }
  instance_lock_release();
  g_lock_fd = fd;
  return 0;
}

void instance_lock_release() {
  if (g_lock_fd < 0) return;
  close(g_lock_fd);
  g_lock_fd = -1;
}
