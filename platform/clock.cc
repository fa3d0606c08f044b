// Local time and host name from the C library.
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

LocalTime local_time_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  tm parts{};
  localtime_r(&seconds, &parts);
  return LocalTime{
      static_cast<unsigned>(parts.tm_year + 1900), static_cast<unsigned>(parts.tm_mon + 1),
      static_cast<unsigned>(parts.tm_mday),        static_cast<unsigned>(parts.tm_hour),
      static_cast<unsigned>(parts.tm_min),         static_cast<unsigned>(parts.tm_sec),
      static_cast<unsigned>(tv.tv_usec / 1000)};
}

int host_name(char* out, size_t size) {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return errno;
  strncpy(out, name, size);  // NUL-padded when shorter, unterminated when not
  return 0;
}
