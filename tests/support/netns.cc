#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testnet {
namespace {

bool WriteFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
  close(fd);
  return ok;
}

bool Fail(std::string* error, const char* what) {
  *error = std::string(what) + ": " + strerror(errno);
  return false;
}

bool Unshare(std::string* error) {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNET) == 0) return true;
    return Fail(error, "unshare(CLONE_NEWNET)");
  }
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return Fail(error, "unshare(CLONE_NEWUSER|CLONE_NEWNET) (unprivileged user namespaces off?)");
  }
  char map[64];
  WriteFile("/proc/self/setgroups", "deny");
  snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
  if (!WriteFile("/proc/self/uid_map", map)) return Fail(error, "uid_map");
  snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
  if (!WriteFile("/proc/self/gid_map", map)) return Fail(error, "gid_map");
  return true;
}

bool LoopbackUp(int fd, std::string* error) {
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return Fail(error, "SIOCGIFFLAGS lo");
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) return Fail(error, "SIOCSIFFLAGS lo");
  return true;
}

bool MulticastRoute(int fd, std::string* error) {
  rtentry rt{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
  dst->sin_family = AF_INET;
  dst->sin_addr.s_addr = htonl(0xE0000000u);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = htonl(0xF0000000u);
  rt.rt_flags = RTF_UP;
  char dev[] = "lo";
  rt.rt_dev = dev;
  if (ioctl(fd, SIOCADDRT, &rt) != 0 && errno != EEXIST)
    return Fail(error, "SIOCADDRT 224.0.0.0/4");
  return true;
}

}  // namespace

bool EnterPrivateNetwork(std::string* error) {
  if (!Unshare(error)) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return Fail(error, "socket");
  bool ok = LoopbackUp(fd, error) && MulticastRoute(fd, error);
  close(fd);
  return ok;
}

}  // namespace testnet
