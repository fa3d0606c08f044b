// Sends the process's standard streams to the service's log file.
#include "service/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "state/identity.h"

namespace {
constexpr const char* kLogFileName = "tolvanadvd.log";
}  // namespace

bool redirect_output_to_log() {
  // Appending: when a log rotation copies the file and truncates it, the next
  // line lands at its new end, not at the old offset behind a hole.
  int fd = open(kLogFileName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "%s cannot open the log file %s: %s; output stays here.\n", SERVICE_NAME,
            kLogFileName, strerror(errno));
    return false;
  }
  fflush(stderr);
  bool ok = dup2(fd, STDERR_FILENO) >= 0;
  fflush(stdout);
  ok = dup2(fd, STDOUT_FILENO) >= 0 && ok;
  close(fd);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return ok;
}
