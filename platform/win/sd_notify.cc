// No service manager notifications on Windows: the service reports its
// state to the Service Control Manager instead (platform/service_dispatcher.h).
#include "platform/sd_notify.h"

#include <cerrno>

namespace sdnotify {

bool Available() {
  return false;
}

int Send(std::string_view) {
  return ENOTCONN;
}

}  // namespace sdnotify
