// System-log records as BSD-style datagrams on a local Unix socket.
#include "platform/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct SyslogSource {
  int fd;
  std::string ident;
  std::string path;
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

// "<PRI>Mmm dd hh:mm:ss ident[pid]: " with the local time, the header
// that a local syslog socket expects from a program.
std::string Header(const SyslogSource* source, uint16_t type) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[256];
  snprintf(text, sizeof text,
           "<%d>%s %2d %02d:%02d:%02d %s[%d]: ", kFacilityDaemon * 8 + Severity(type),
           kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           source->ident.c_str(), static_cast<int>(getpid()));
  return text;
}

// A datagram socket connected to `path`, or -1 (with errno).
int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(addr.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Sends one record without waiting; when the system log went away meanwhile
// (restarted, say) connects once more and tries again. A log that reads too
// slowly (its queue is full) loses the record: the caller reports the failure
// and the next record tries again. 0 or an errno code.
int Send(SyslogSource* source, const std::string& record) {
  constexpr int kFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
  if (send(source->fd, record.data(), record.size(), kFlags) >= 0) return 0;
  int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) return error;
  int fd = Connect(source->path);
  if (fd < 0) return error;
  close(source->fd);
  source->fd = fd;
  if (send(source->fd, record.data(), record.size(), kFlags) >= 0) return 0;
  return errno;
}

}  // namespace

SyslogSource* syslog_open(const char* ident) {
  std::string path = SocketPath();
  int fd = Connect(path);
  if (fd < 0) return nullptr;
  return new SyslogSource{fd, ident, path};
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
  return Send(source, record);
}

void syslog_close(SyslogSource* source) {
  if (source == nullptr) return;
  close(source->fd);
  delete source;
}
