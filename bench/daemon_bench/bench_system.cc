// Private namespaces, sockets, kernel counters and child processes for the
// daemon benchmark; see bench_system.h.
#include "bench/daemon_bench/bench_system.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/netns.h"

namespace bench {

bool EnterPrivateNetwork(std::string* error) {
  return testnet::EnterPrivateNetwork(error);
}

bool EnterPrivateWorld(std::string* error) {
  if (!EnterPrivateNetwork(error)) return false;
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "size=256m,mode=1777") != 0) {
    *error = std::string("private tmpfs on /tmp: ") + strerror(errno);
    return false;
  }
  return true;
}

uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void SleepNs(uint64_t ns) {
  timespec ts{time_t(ns / 1000000000u), long(ns % 1000000000u)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void EchoForever(uint16_t port) {
  int fd = UdpSocket(port);
  char buffer[2048];
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    ssize_t got =
        recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 0) sendto(fd, buffer, size_t(got), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

int UdpSocket(uint16_t port, uint32_t group) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  if (group != 0) {
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(group);
    join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool SendTo(int fd, uint32_t ip, uint16_t port, const void* data, size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(ip);
  return sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(size);
}

int Receive(int fd, void* buffer, size_t size, int ms) {
  pollfd one{fd, POLLIN, 0};
  if (poll(&one, 1, ms) <= 0) return -1;
  ssize_t got = recv(fd, buffer, size, 0);
  return got < 0 ? -1 : static_cast<int>(got);
}

PortStats UdpPortStats(uint16_t port) {
  PortStats stats;
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode, ref, ptr;
    uint64_t drops = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
        inode >> ref >> ptr >> drops;
    size_t colon = local.find(':');
    if (colon == std::string::npos || strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
      continue;
    stats.found = true;
    stats.rx_queue += strtoull(queues.c_str() + queues.find(':') + 1, nullptr, 16);
    stats.drops += drops;
  }
  return stats;
}

bool WaitDrained(uint16_t port, int ms) {
  uint64_t end = NowNs() + uint64_t(ms) * 1000000u;
  while (UdpPortStats(port).rx_queue != 0) {
    if (NowNs() > end) return false;
    SleepNs(1000000);
  }
  return true;
}

namespace {

void DieWithParent() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  DieWithParent();
  for (const std::string& pair : env) putenv(strdup(pair.c_str()));
  int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  if (out >= 0) {
    dup2(out, 1);
    dup2(out, 2);
  }
  if (in >= 0) dup2(in, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  fprintf(stderr, "daemon_bench: cannot run %s: %s\n", args[0], strerror(errno));
  _exit(127);
}

pid_t Fork(const std::function<void()>& body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  DieWithParent();
  body();
  _exit(0);
}

bool Alive(pid_t pid) {
  return waitpid(pid, nullptr, WNOHANG) == 0;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGINT);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    SleepNs(10000000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

uint64_t CpuNs(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return 0;
  uint64_t total = 0;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + task->d_name + "/schedstat");
    uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  closedir(tasks);
  return total;
}

uint64_t RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

std::string ExeDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string text(path);
  return text.substr(0, text.rfind('/'));
}

bool PinTo(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (cpu < 0 || c == cpu) CPU_SET(c, &set);
  }
  std::string tasks = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ok = sched_setaffinity(pid_t(atoi(entry->d_name)), sizeof set, &set) == 0 && ok;
  }
  closedir(dir);
  return ok;
}

}  // namespace bench
