// A system log of the test's own: a datagram socket bound at a path unique
// to this process, with the daemon's log pointed at it. The caller reads the
// records from the returned descriptor, then closes it and unlinks `path`.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Binds the sink at /tmp/tolvan-syslog-TAG-PID (the name goes to `path`);
// the descriptor, or -1 when the socket cannot be made.
inline int OpenSyslogSink(const char* tag, char* path, size_t size) {
  snprintf(path, size, "/tmp/tolvan-syslog-%s-%d", tag, getpid());
  unlink(path);
  int sink = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (sink < 0 || bind(sink, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (sink >= 0) close(sink);
    return -1;
  }
  setenv("TOLVAN_SYSLOG_SOCKET", path, 1);
  return sink;
}
