// Local time from GetLocalTime, the host name from Windows Sockets.
#include "platform/clock.h"

#include <windows.h>
#include <winsock2.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"
#include "platform/win/socket_error.h"

LocalTime local_time_now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

int host_name(char* out, size_t size) {
  if (int error = socket_startup(); error != 0) return errno_of_wsa_error(error);
  char name[257] = {};
  if (gethostname(name, sizeof name - 1) != 0) return errno_of_wsa_error(WSAGetLastError());
  strncpy(out, name, size);  // NUL-padded when shorter, unterminated when not
  return 0;
}
