// Allocation replies on a busy machine: busy loops that keep every
// processor runnable, an open stream of allocation requests that each want
// a reply, and spy adverts at a steady rate, for a few seconds. The daemon
// against a UDP echo server under the same load (its share of the spy
// traffic going to a recvfrom loop): replies received, their p50 and p99,
// and what the kernel dropped on the request and spy ports.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "bench/daemon_bench/bench_system.h"
#include "bench/daemon_bench/measures.h"
#include "bench/daemon_bench/packets.h"

namespace bench {
namespace {

constexpr int kBusyLoops = 4;
constexpr double kRequestRate = 1000;
constexpr double kSpyRate = 20000;
constexpr uint64_t kStreamNs = 6000000000ull;
constexpr uint64_t kLateNs =
    1000000000ull;  // replies counted until this long after the last request
constexpr uint16_t kEchoPort = 5003;
constexpr uint16_t kDrainPort = 5004;
constexpr uint64_t kOwner = 0x4355000000000000ull;

void Busy() {
  volatile uint64_t n = 0;
  for (;;) n = n + 1;
}

void Drain() {
  int fd = UdpSocket(kDrainPort);
  char buffer[65536];
  for (;;) (void)recv(fd, buffer, sizeof buffer, 0);
}

// Bound to the group itself: hears the daemon's adverts, while datagrams sent
// to the spy port's unicast address still go to the daemon alone.
int GroupOnly() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1, size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kSpyPort);
  at.sin_addr.s_addr = htonl(kAdvertGroup);
  ip_mreq join{};
  join.imr_multiaddr.s_addr = htonl(kAdvertGroup);
  join.imr_interface.s_addr = htonl(kLoopback);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SleepUntil(uint64_t ns) {
  timespec at{time_t(ns / 1000000000u), long(ns % 1000000000u)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

// Spy pieces at kSpyRate to `port` for the stream's length, in 1 ms steps.
void FeedSpyStream(const std::vector<std::string>* pieces, uint16_t port) {
  int fd = UdpSocket(0);
  uint64_t start = NowNs(), sent = 0;
  for (uint64_t step = 1; step * 1000000 <= kStreamNs + kLateNs; ++step) {
    for (uint64_t due = uint64_t(kSpyRate * double(step) / 1000); sent < due; ++sent)
      (void)SendFresh(fd, kLoopback, port, (*pieces)[sent % pieces->size()]);
    SleepUntil(start + step * 1000000);
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One stream: to the daemon (requests to its server port, replies heard on
// the group) or to the echo server (requests echoed to the sender).
ContendedSide Stream(const std::vector<std::string>& load, bool daemon) {
  const uint16_t request_port = daemon ? kServerPort : kEchoPort;
  const uint16_t spy_port = daemon ? kSpyPort : kDrainPort;
  const int count = int(kRequestRate * double(kStreamNs) / 1e9);
  int request = UdpSocket(0);
  int replies = daemon ? GroupOnly() : request;
  ContendedSide side;
  side.sent = count;
  if (request < 0 || replies < 0) return side;
  uint64_t request_drops = UdpPortStats(request_port).drops;
  uint64_t spy_drops = UdpPortStats(spy_port).drops;
  pid_t feeder = Fork([&load, spy_port] { FeedSpyStream(&load, spy_port); });
  std::vector<uint64_t> sent_at(size_t(count), 0), arrived(size_t(count), 0);
  std::thread sender([&] {
    uint64_t start = NowNs();
    for (int i = 0; i < count; ++i) {
      SleepUntil(start + uint64_t(double(i) * 1e9 / kRequestRate));
      uint64_t refi = kOwner | uint64_t(i);
      std::string packet =
          daemon ? AllocationRequest(uint32_t(i + 1), 1, i % 2 == 0 ? kOwner : 0, refi)
                 : std::string(reinterpret_cast<char*>(&refi), sizeof refi);
      sent_at[size_t(i)] = NowNs();
      SendTo(request, kLoopback, request_port, packet.data(), packet.size());
    }
  });
  uint64_t end = NowNs() + kStreamNs + kLateNs;
  uint8_t buffer[65536];
  for (uint64_t now = NowNs(); now < end; now = NowNs()) {
    int got = Receive(replies, buffer, sizeof buffer, 50);
    uint64_t at = NowNs();
    if (got < 0) continue;
    uint64_t refi = 0;
    if (daemon) {
      AdvertSeen seen = ReadAdvert(buffer, got);
      if (seen.advt != 4) continue;
      refi = seen.refi;
    } else if (got == sizeof refi) {
      memcpy(&refi, buffer, sizeof refi);
    }
    uint64_t i = refi ^ kOwner;
    if ((refi & kOwner) == kOwner && i < uint64_t(count) && arrived[i] == 0) arrived[i] = at;
  }
  sender.join();
  Stop(feeder);
  std::vector<double> ms;
  for (size_t i = 0; i < size_t(count); ++i) {
    if (arrived[i] != 0 && sent_at[i] != 0) ms.push_back(double(arrived[i] - sent_at[i]) / 1e6);
  }
  side.answered = int(ms.size());
  side.p50_ms = Percentile(ms, 0.50);
  side.p99_ms = Percentile(ms, 0.99);
  side.request_drops = UdpPortStats(request_port).drops - request_drops;
  side.spy_drops = UdpPortStats(spy_port).drops - spy_drops;
  close(request);
  if (daemon) close(replies);
  return side;
}

// Until the daemon answers (it may still be starting): an allocation and
// its release, so that source 1 is free again.
bool DaemonAnswers() {
  int request = UdpSocket(0), replies = GroupOnly();
  bool answered = false;
  uint8_t buffer[65536];
  for (int turn = 0; turn < 40 && !answered && replies >= 0; ++turn) {
    uint64_t refi = kOwner | 0xFFFF00u | uint64_t(turn);
    std::string packet =
        AllocationRequest(0xFFFF0000u + uint32_t(turn), 1, turn % 2 == 0 ? kOwner : 0, refi);
    SendTo(request, kLoopback, kServerPort, packet.data(), packet.size());
    for (int got; !answered && (got = Receive(replies, buffer, sizeof buffer, 500)) >= 0;) {
      AdvertSeen seen = ReadAdvert(buffer, got);
      answered = seen.advt == 4 && seen.refi == refi && turn % 2 == 1;
    }
  }
  close(request);
  if (replies >= 0) close(replies);
  return answered;
}

}  // namespace

ContendedResult MeasureContended(const std::vector<std::string>& load) {
  ContendedResult result;
  result.busy_loops = kBusyLoops;
  if (!DaemonAnswers()) fprintf(stderr, "daemon_bench: the daemon did not answer\n");
  pid_t echo = Fork([] { EchoForever(kEchoPort); });
  pid_t drain = Fork(Drain);
  std::vector<pid_t> busy;
  for (int i = 0; i < kBusyLoops; ++i) busy.push_back(Fork(Busy));
  SleepNs(200000000);
  result.echo = Stream(load, false);
  result.daemon = Stream(load, true);
  for (pid_t pid : busy) Stop(pid);
  Stop(drain);
  Stop(echo);
  return result;
}

}  // namespace bench
