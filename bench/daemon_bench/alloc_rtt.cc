// Allocation round trip: an allocation request (an acknowledged WRIN to the
// server port) until its type-4 allocation advert arrives on the advertisement
// group, against a raw UDP echo round trip, one sample of each in turn.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench/daemon_bench/bench_system.h"
#include "bench/daemon_bench/measures.h"
#include "bench/daemon_bench/packets.h"

namespace bench {
namespace {

constexpr uint16_t kEchoPort = 5000;
constexpr uint64_t kOwner = 0x1234567800000000ull;
// Requests come 1 ms apart, as from a device that waits a moment between
// them, so each finds the daemon idle (its mirror written for the last one),
// as the echo server is found idle.
constexpr uint64_t kRequestGapNs = 1000000;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

struct Client {
  int request = -1;  // sends requests, receives their acknowledgements
  int group = -1;    // hears the allocation adverts
  int echo = -1;
  uint32_t id = 0;
};

// One request: allocate S001 on even turns, release it on odd ones (the
// release names the owner in refi's upper 48 bits). ns, or 0 when no reply came.
uint64_t AllocationSample(Client& c, int turn) {
  uint64_t refi = kOwner | uint64_t(turn & 0xFFFF);
  uint64_t busy = turn % 2 == 0 ? kOwner : 0;
  std::string packet = AllocationRequest(++c.id, 1, busy, refi);
  uint8_t buffer[65536];
  uint64_t start = NowNs();
  SendTo(c.request, kLoopback, kServerPort, packet.data(), packet.size());
  uint64_t end = 0;
  while (end == 0) {
    int got = Receive(c.group, buffer, sizeof buffer, 1000);
    // The arrival counts, as for the echo: reading the advert to know it for
    // the reply is the client's work, not the daemon's.
    uint64_t arrived = NowNs();
    if (got < 0) break;
    AdvertSeen seen = ReadAdvert(buffer, got);
    if (seen.advt == 4 && seen.refi == refi) end = arrived;
  }
  while (recv(c.request, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {  // the acknowledgements
  }
  return end == 0 ? 0 : end - start;
}

uint64_t EchoSample(Client& c) {
  char out[64] = "echo", in[128];
  uint64_t start = NowNs();
  SendTo(c.echo, kLoopback, kEchoPort, out, sizeof out);
  return Receive(c.echo, in, sizeof in, 1000) < 0 ? 0 : NowNs() - start;
}

}  // namespace

AllocResult MeasureAllocation(int samples) {
  AllocResult result;
  pid_t echo = Fork([] { EchoForever(kEchoPort); });
  Client c;
  c.request = UdpSocket(0);
  c.group = UdpSocket(kSpyPort, kAdvertGroup);
  c.echo = UdpSocket(0);
  SleepNs(100000000);
  // Until the daemon answers; an even number of turns, so S001 is free again.
  int turn = 0;
  for (; turn < 40 && !result.ready; turn += 2) {
    result.ready = AllocationSample(c, turn) != 0 && AllocationSample(c, turn + 1) != 0;
  }
  std::vector<double> daemon, raw;
  for (int i = 0; result.ready && i < samples; ++i) {
    uint64_t a = 0, b = 0;
    if (i % 2 == 0) {
      b = EchoSample(c);
      a = AllocationSample(c, turn + i);
    } else {
      a = AllocationSample(c, turn + i);
      b = EchoSample(c);
    }
    if (a == 0 || b == 0) ++result.lost;
    SleepNs(kRequestGapNs);
    if (a != 0) daemon.push_back(a / 1000.0);
    if (b != 0) raw.push_back(b / 1000.0);
  }
  result.samples = int(daemon.size());
  result.daemon_us = Median(daemon);
  result.echo_us = Median(raw);
  close(c.request);
  close(c.group);
  close(c.echo);
  Stop(echo);
  return result;
}

}  // namespace bench
