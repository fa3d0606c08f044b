// Standard output on Linux: descriptors moved with dup2, line buffering.
#include "platform/std_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int std_output_to_file(const char* path, bool with_errors, bool append) {
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = open(path, flags, 0644);
  if (fd < 0) return errno;
  int error = 0;
  if (with_errors) {
    fflush(stderr);
    if (dup2(fd, STDERR_FILENO) < 0) error = -1;
  }
  fflush(stdout);
  if (dup2(fd, STDOUT_FILENO) < 0) error = -1;
  close(fd);
  return error;
}

void std_output_as_log() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
}
