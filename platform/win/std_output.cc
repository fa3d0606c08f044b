// Standard output on Windows: the C runtime's descriptors moved with _dup2.
// Its stdio has no line buffering (_IOLBF buffers whole blocks), so standard
// output is unbuffered instead: each print is written at once, as one piece.
#include "platform/std_output.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

namespace {

// Moves `stream` (standard descriptor `std_fd`) onto the file open as `fd`.
// A process that the Service Control Manager starts has no standard handles:
// its streams have no descriptor (-2) for _dup2 to replace. Windows's runtime
// reopens such a stream; Wine's refuses one without a descriptor, and there
// the stream is given the standard descriptor, made here on the file.
int MoveStream(FILE* stream, int std_fd, int fd, const char* path, bool append) {
  fflush(stream);
  if (_fileno(stream) >= 0) return _dup2(fd, _fileno(stream)) < 0 ? -1 : 0;
  if (freopen(path, append ? "ab" : "wb", stream) != nullptr) return 0;
  if (_dup2(fd, std_fd) < 0) return -1;
  stream->_file = std_fd;  // the C runtime's (msvcrt's) stream record
  return 0;
}

}  // namespace

int std_output_to_file(const char* path, bool with_errors, bool append) {
  int flags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_NOINHERIT | _O_BINARY | (append ? _O_APPEND : 0);
  int fd = _open(path, flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) return errno;
  int error = 0;
  if (with_errors && MoveStream(stderr, 2, fd, path, append) != 0) error = -1;
  if (MoveStream(stdout, 1, fd, path, append) != 0) error = -1;
  _close(fd);
  std_output_as_log();
  return error;
}

void std_output_as_log() {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  setvbuf(stdout, nullptr, _IONBF, 0);
}
