// System-log records as RFC 5424 datagrams on a local Unix socket.
#include "platform/syslog.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct SyslogSource {
  int fd;
  std::string ident;
};

namespace {

constexpr int kFacilityDaemon = 3;

const char* SocketPath() {
  const char* path = getenv("TOLVAN_SYSLOG_SOCKET");
  return path && *path ? path : "/dev/log";
}

int Severity(uint16_t type) {
  switch (type) {
    case EVENT_ERROR:
      return 3;
    case EVENT_WARNING:
      return 4;
    default:
      return 6;
  }
}

// "<PRI>1 2024-05-01T10:00:00.123Z host ident pid - " (UTC time stamp).
std::string Header(const SyslogSource* source, uint16_t type) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  tm utc{};
  gmtime_r(&seconds, &utc);
  char host[HOST_NAME_MAX + 1] = "-";
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') strcpy(host, "-");
  char text[512];
  snprintf(text, sizeof text, "<%d>1 %04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s %s %d - ",
           kFacilityDaemon * 8 + Severity(type), utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000), host,
           source->ident.c_str(), static_cast<int>(getpid()));
  return text;
}

}  // namespace

SyslogSource* syslog_open(const char* ident) {
  const char* path = SocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  return new SyslogSource{fd, ident};
}

int syslog_report(SyslogSource* source, uint16_t type, uint16_t category, uint32_t event_id,
                  const char* const* strings, int count) {
  std::string record = Header(source, type);
  char data[96];
  if (count > 1) {
    snprintf(data, sizeof data, "[event id=\"0x%08X\" category=\"%u\" strings=\"%d\"] ", event_id,
             category, count);
  } else {
    snprintf(data, sizeof data, "[event id=\"0x%08X\" category=\"%u\"] ", event_id, category);
  }
  record += data;
  for (int i = 0; i < count; ++i) {
    if (i > 0) record += '\n';
    record += strings[i] ? strings[i] : "";
  }
  if (send(source->fd, record.data(), record.size(), MSG_NOSIGNAL) < 0) return errno;
  return 0;
}

void syslog_close(SyslogSource* source) {
  if (source == nullptr) return;
  close(source->fd);
  delete source;
}
