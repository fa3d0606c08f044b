// The Windows C library's <unistd.h> for the tests, with what they use of
// the POSIX one beyond it: pread and gethostname.
#pragma once

#include_next <unistd.h>

// Windows Sockets' own declaration, so that <winsock2.h> and all it brings
// stays out of every test that includes this file (WSAStartup: netns.cc).
extern "C" __declspec(dllimport) int __stdcall gethostname(char* name, int length);

// Reads `size` bytes at `offset` and leaves the file offset where it was
// (unlike POSIX, not in one step; no test shares such a file between threads).
inline ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  __int64 saved = _lseeki64(fd, 0, SEEK_CUR);
  if (saved < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  int n = _read(fd, buffer, static_cast<unsigned>(size));
  _lseeki64(fd, saved, SEEK_SET);
  return n;
}
