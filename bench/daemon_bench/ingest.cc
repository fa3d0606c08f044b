// Spy ingest: full adverts of many terminals sent to the daemon's spy port
// and, turn about, to a raw recvfrom loop with the same receive buffer size.
// Two figures: the highest paced rate that loses nothing (bisection), and the
// rate taken in when sent flat out, per second of the receiver's CPU time.
// The flat-out rounds also measure the floor of the daemon's way of reading:
// its own wait and receive batch on four descriptors (receiving ahead where
// the system allows, as the daemon does) with no work at all. The sender
// and the receivers are pinned to processors of their own meanwhile.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench/daemon_bench/bench_system.h"
#include "bench/daemon_bench/measures.h"
#include "bench/daemon_bench/packets.h"
#include "platform/event.h"
#include "platform/receive_ahead.h"
#include "platform/wait.h"
#include "rudp/receive_batch.h"

namespace bench {
namespace {

constexpr uint16_t kRawPort = 5001;
constexpr uint16_t kFloorPort = 5002;
constexpr double kLowestRate = 1000;
constexpr double kHighestRate = 300000;
constexpr int kSearchSteps = 8;
constexpr uint64_t kTrialNs = 1000000000;
constexpr int kFlatRounds = 5;

void RecvfromLoop() {
  int fd = UdpSocket(kRawPort);
  char buffer[65536];
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    (void)recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  }
}

// The daemon loop's reads with nothing done, through the daemon's own wait
// and receive batch: it waits on the stop event, two other sockets and this
// one, unless the last read found a backlog, then reads what is queued.
void PollReadLoop() {
  int fd = UdpSocket(kFloorPort);
  (void)receive_ahead(fd);
  const int fds[3] = {UdpSocket(0), fd, UdpSocket(0)};
  Event* stop = event_create(nullptr);
  CRUdpReceiveBatch batch;
  for (;;) {
    bool ready[3];
    if (!batch.MayHaveMore()) (void)wait_for_input(stop, fds, 3, 1000, ready);
    (void)batch.Fill(fd, 65536);
  }
}

struct Sender {
  const std::vector<std::string>* pieces;
  int fd;
  size_t next = 0;
  bool Send(uint16_t port) {
    const std::string& p = (*pieces)[next];
    next = (next + 1) % pieces->size();
    return SendFresh(fd, kLoopback, port, p);
  }
};

// Sends `count` datagrams (0: for kTrialNs) at `rate` per second in 1 ms
// steps; returns the number sent.
uint64_t Paced(Sender& s, uint16_t port, double rate, uint64_t count) {
  uint64_t start = NowNs(), sent = 0;
  for (uint64_t step = 1;; ++step) {
    uint64_t due = uint64_t(rate * double(step) / 1000.0);
    if (count != 0 && due > count) due = count;
    while (sent < due) sent += s.Send(port) ? 1 : 0;
    if (count != 0 ? sent >= count : step * 1000000 >= kTrialNs) return sent;
    timespec at{time_t((start + step * 1000000) / 1000000000u),
                long((start + step * 1000000) % 1000000000u)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
}

// A paced trial: true when every datagram was taken.
bool NoDrop(Sender& s, uint16_t port, double rate) {
  if (!UdpPortStats(port).found) return false;  // nobody listens
  uint64_t before = UdpPortStats(port).drops;
  Paced(s, port, rate, 0);
  bool drained = WaitDrained(port, 5000);
  return drained && UdpPortStats(port).drops == before;
}

// Flat out for kTrialNs: datagrams taken per second of the receiver's own
// CPU time, from the first send until it has emptied its queue, so that the
// figure does not depend on how much of the machine others take meanwhile.
double FlatOut(Sender& s, uint16_t port, pid_t receiver) {
  uint64_t before = UdpPortStats(port).drops;
  uint64_t cpu = CpuNs(receiver);
  uint64_t start = NowNs(), sent = 0;
  while (NowNs() - start < kTrialNs) {
    for (int i = 0; i < 64; ++i) sent += s.Send(port) ? 1 : 0;
  }
  WaitDrained(port, 10000);
  double seconds = double(CpuNs(receiver) - cpu) / 1e9;
  uint64_t dropped = UdpPortStats(port).drops - before;
  return seconds > 0 ? double(sent - std::min(sent, dropped)) / seconds : 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

uint64_t FeedSpy(const std::vector<std::string>& pieces, double rate) {
  Sender s{&pieces, UdpSocket(0)};
  uint64_t before = UdpPortStats(kSpyPort).drops;
  Paced(s, kSpyPort, rate, pieces.size());
  WaitDrained(kSpyPort, 10000);
  close(s.fd);
  return UdpPortStats(kSpyPort).drops - before;
}

// The sender on one processor and every receiver on another, so that each
// has a processor of its own and where the scheduler puts them does not
// change the figures from one run to the next. True when pinned.
bool PinApart(const pid_t* receivers, int count, int sender_cpu, int receiver_cpu) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) return false;
  bool ok = PinTo(0, sender_cpu);
  for (int i = 0; i < count; ++i) ok = PinTo(receivers[i], receiver_cpu) && ok;
  return ok;
}

IngestResult MeasureIngest(const std::vector<std::string>& pieces, pid_t daemon) {
  IngestResult result;
  pid_t raw = Fork(RecvfromLoop);
  pid_t floor = Fork(PollReadLoop);
  const pid_t all[3] = {raw, daemon, floor};
  result.pinned = PinApart(all, 3, 0, 1);
  Sender s{&pieces, UdpSocket(0)};
  SleepNs(100000000);
  // Bisection on a log scale, the two receivers in turn.
  double lo[2] = {kLowestRate, kLowestRate}, hi[2] = {kHighestRate, kHighestRate};
  const uint16_t ports[2] = {kRawPort, kSpyPort};
  for (int step = 0; step < kSearchSteps; ++step) {
    for (int r = 0; r < 2; ++r) {
      double mid = std::sqrt(lo[r] * hi[r]);
      bool ok = NoDrop(s, ports[r], mid);
      (ok ? lo[r] : hi[r]) = mid;
      fprintf(stderr, "  no-drop search %s %.1f kpps: %s\n", r == 0 ? "raw   " : "daemon",
              mid / 1000, ok ? "no drop" : "dropped");
    }
  }
  result.raw_no_drop = lo[0];
  result.daemon_no_drop = lo[1];
  std::vector<double> flat[3];
  const uint16_t flat_ports[3] = {kRawPort, kSpyPort, kFloorPort};
  const pid_t receivers[3] = {raw, daemon, floor};
  const char* names[3] = {"raw   ", "daemon", "floor "};
  for (int round = 0; round < kFlatRounds; ++round) {
    for (int r = 0; r < 3; ++r) {
      flat[r].push_back(FlatOut(s, flat_ports[r], receivers[r]));
      fprintf(stderr, "  flat out %s %.1f kpps, %.2f us of CPU a datagram\n", names[r],
              flat[r].back() / 1000, flat[r].back() > 0 ? 1e6 / flat[r].back() : 0.0);
    }
  }
  result.raw_flat = Median(flat[0]);
  result.daemon_flat = Median(flat[1]);
  result.floor_flat = Median(flat[2]);
  close(s.fd);
  if (result.pinned) PinApart(all, 3, -1, -1);
  Stop(floor);
  Stop(raw);
  return result;
}

}  // namespace bench
