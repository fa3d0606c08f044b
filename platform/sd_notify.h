// Notifications to the service manager (systemd's notify protocol): one
// datagram of "KEY=value" lines to the socket named by NOTIFY_SOCKET.
//
// A socket name beginning with '@' is in the abstract namespace. Nothing is
// cached, so every call sees the current environment; the variable is never
// removed, since the run loop's watchdog sends through it too.
#pragma once

#include <string_view>

namespace sdnotify {

// True when this process was given a notify socket.
bool Available();

// Sends `state` as one datagram. Returns 0 on success, ENOTCONN when no
// socket is set, EINVAL for an unusable socket name, or the errno of the
// failed socket call.
int Send(std::string_view state);

}  // namespace sdnotify
