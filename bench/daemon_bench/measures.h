// The measurements of the daemon benchmark. Each one drives a daemon that the
// caller started (or starts its own, for the advert slots) and measures its
// raw baseline in the same run, samples interleaved.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

constexpr uint32_t kAdvertGroup = 0xEFC0FF03;  // 239.192.255.3
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kServerPort = 4000;
constexpr uint16_t kSpyPort = 4001;

// Allocation request -> type-4 reply against a UDP echo, medians in us.
struct AllocResult {
  double daemon_us = 0;
  double echo_us = 0;
  int samples = 0;
  int lost = 0;
  bool ready = false;
};
AllocResult MeasureAllocation(int samples);

// Allocation replies under contention: busy loops on every processor, an
// open stream of allocation requests at 1000/s and 20 kpps of spy adverts
// for 6 s; the daemon (test mode, already running) against a UDP echo
// server under the same load.
struct ContendedSide {
  int sent = 0;
  int answered = 0;
  double p50_ms = 0, p99_ms = 0;  // of the answered ones
  uint64_t request_drops = 0;     // by the kernel, on the request port
  uint64_t spy_drops = 0;         // on the spy port (the echo's drain port)
};
struct ContendedResult {
  int busy_loops = 0;
  ContendedSide daemon, echo;
};
ContendedResult MeasureContended(const std::vector<std::string>& load);

// Spy ingest against a recvfrom loop with the same receive buffer.
struct IngestResult {
  double daemon_no_drop = 0;  // packets/s
  double raw_no_drop = 0;
  double daemon_flat = 0;  // packets per second of the receiver's CPU time
  double raw_flat = 0;
  double floor_flat = 0;  // the daemon loop's system calls with no work
  bool pinned = false;    // sender and receivers each on a processor of their own
};
// `daemon` is the process whose CPU time the flat-out figure counts.
IngestResult MeasureIngest(const std::vector<std::string>& pieces, pid_t daemon);

// Sends every piece once to the spy server at `rate` packets/s; the number of
// datagrams the kernel dropped on the spy port meanwhile.
uint64_t FeedSpy(const std::vector<std::string>& pieces, double rate);

// Short adverts against their time slot, and the idle daemon, in a private
// network of their own with the routing-daemon simulator.
struct SlotResult {
  bool ok = false;
  int quiet = 0, quiet_inside = 0;    // adverts without spy traffic
  int loaded = 0, loaded_inside = 0;  // adverts under 5 kpps of spy traffic
  double p99_ms = 0;                  // after the slot start
  double worst_late_ms = 0;           // past the slot's end (0 when none)
  double idle_cpu_percent = 0;
  uint64_t idle_rss_kib = 0;
  char error[200] = {};
};
struct Programs {
  std::string daemon;
  std::string bmrdsim;
};
// Runs in a child process of its own; Finish waits for its result.
pid_t StartSlotRun(const Programs& programs, const std::vector<std::string>& load, int adverts,
                   int* result_fd);
SlotResult FinishSlotRun(pid_t child, int result_fd);

}  // namespace bench
