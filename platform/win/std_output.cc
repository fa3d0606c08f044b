// Standard output on Windows: the C runtime's descriptors moved with _dup2.
// Its stdio has no line buffering (_IOLBF buffers whole blocks), so standard
// output is unbuffered instead: each print is written at once, as one piece.
#include "platform/std_output.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

int std_output_to_file(const char* path, bool with_errors, bool append) {
  int flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY | (append ? _O_APPEND : 0);
  int fd = _open(path, flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  int error = 0;
  if (with_errors) {
    fflush(stderr);
    if (_dup2(fd, _fileno(stderr)) < 0) error = -1;
  }
  fflush(stdout);
  if (_dup2(fd, _fileno(stdout)) < 0) error = -1;
  _close(fd);
  std_output_as_log();
  return error;
}

void std_output_as_log() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  setvbuf(stdout, nullptr, _IONBF, 0);
}
