// Short adverts against their time slot: a daemon fed by the routing-daemon
// simulator with ADTS 250 sends its adverts to a port of their own (UDPA
// 4002, while its spy server stays on 4001), where an observer notes when
// each short advert arrives against the slot [2490, 2500) ms of the 10 s
// cycle of the tick count. The first half of the adverts are taken from the
// idle daemon (its CPU time and resident memory are measured meanwhile), the
// second half under 5 kpps of full adverts sent to its spy server.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench/daemon_bench/bench_system.h"
#include "bench/daemon_bench/measures.h"
#include "bench/daemon_bench/packets.h"

namespace bench {
namespace {

constexpr uint16_t kObservedPort = 4002;
constexpr int kAdts = 250;
constexpr double kSlotStartMs = (kAdts - 1) * 10.0;
constexpr double kLoadRate = 5000;

std::string Script() {
  std::string text = "SET NIC_IPADDR:127.0.0.1 ADTS:" + std::to_string(kAdts) + " UDPA:4002\n";
  for (int n = 1; n <= 8; ++n) {
    text += "SRC " + std::to_string(n) + " PSNM:\"Bench " + std::to_string(n) +
            "\" RTPE:1 RTPA:239.192.7." + std::to_string(n) + "\n";
  }
  return text;
}

// Where a tick count (ms of CLOCK_MONOTONIC, 32 bits, as the daemon reads it)
// with its sub-millisecond part stands against the slot start, -5000..5000 ms.
double SlotOffsetMs(uint64_t ns) {
  uint32_t tick = uint32_t(ns / 1000000u);
  double pos = double(tick % 10000u) + double(ns % 1000000u) / 1e6;
  double offset = pos - kSlotStartMs;
  if (offset < -5000) offset += 10000;
  if (offset >= 5000) offset -= 10000;
  return offset;
}

struct Run {
  pid_t daemon = -1;
  int observer = -1;
  int loader = -1;
  std::vector<double> offsets;
  SlotResult result;
};

void Note(Run& run, double offset, bool loaded) {
  bool inside = offset >= 0 && offset < 10;
  run.offsets.push_back(offset);
  if (offset > 10 && offset - 10 > run.result.worst_late_ms) run.result.worst_late_ms = offset - 10;
  if (loaded) {
    ++run.result.loaded;
    run.result.loaded_inside += inside;
  } else {
    ++run.result.quiet;
    run.result.quiet_inside += inside;
  }
  fprintf(stderr, "  short advert %s %+.2f ms from the slot start%s\n",
          loaded ? "(loaded)" : "(quiet) ", offset, inside ? "" : "  OUTSIDE");
}

void Observe(Run& run, const std::vector<std::string>& load, int adverts) {
  const int quiet_target = adverts / 2;
  uint64_t deadline = NowNs() + uint64_t(adverts + 4) * 10000000000ull;
  uint64_t idle_start = 0, idle_cpu = 0, load_start = 0, load_sent = 0;
  size_t next = 0;
  uint8_t buffer[65536];
  while (run.result.quiet + run.result.loaded < adverts) {
    if (NowNs() > deadline) {
      snprintf(run.result.error, sizeof run.result.error, "only %d short adverts in time",
               run.result.quiet + run.result.loaded);
      return;
    }
    bool loaded = run.result.quiet >= quiet_target;
    pollfd one{run.observer, POLLIN, 0};
    if (poll(&one, 1, loaded ? 1 : 200) > 0) {
      uint64_t at = NowNs();
      int got = int(recv(run.observer, buffer, sizeof buffer, 0));
      if (ReadAdvert(buffer, got).advt == 2) {
        if (idle_start == 0) {
          idle_start = at;
          idle_cpu = CpuNs(run.daemon);
        }
        Note(run, SlotOffsetMs(at), loaded);
        if (run.result.quiet == quiet_target && !loaded && at > idle_start) {
          run.result.idle_cpu_percent =
              100.0 * double(CpuNs(run.daemon) - idle_cpu) / double(at - idle_start);
          run.result.idle_rss_kib = RssKiB(run.daemon);
        }
      }
    }
    if (!loaded) continue;
    if (load_start == 0) load_start = NowNs();
    uint64_t due = uint64_t(kLoadRate * double(NowNs() - load_start) / 1e9);
    for (; load_sent < due; ++load_sent) {
      const std::string& p = load[next];
      next = (next + 1) % load.size();
      SendFresh(run.loader, kLoopback, kSpyPort, p);
    }
  }
  run.result.ok = true;
}

void SlotChild(const Programs& programs, const std::vector<std::string>& load, int adverts,
               int out) {
  Run run;
  std::string error;
  if (!EnterPrivateNetwork(&error)) {
    snprintf(run.result.error, sizeof run.result.error, "%s", error.c_str());
  } else {
    mkdir("/tmp/slots", 0755);
    WriteFile("/tmp/slots/bmrd.script", Script());
    pid_t bmrd = Spawn({programs.bmrdsim, "/tmp/slots/bmrd.script"}, {}, "/tmp/slots/bmrdsim.log");
    SleepNs(300000000);
    run.daemon =
        Spawn({programs.daemon, "-debug"},
              {"TOLVAN_KEYSTORE_ROOT=/tmp/slots/keys", "TOLVAN_SYSLOG_SOCKET=/tmp/slots/no-syslog"},
              "/tmp/slots/daemon.log");
    run.observer = UdpSocket(kObservedPort, kAdvertGroup);
    run.loader = UdpSocket(0);
    Observe(run, load, adverts);
    Stop(run.daemon);
    Stop(bmrd);
    std::vector<double> sorted = run.offsets;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
      size_t rank = size_t(std::ceil(0.99 * double(sorted.size()))) - 1;
      run.result.p99_ms = sorted[std::min(rank, sorted.size() - 1)];
    }
  }
  (void)!write(out, &run.result, sizeof run.result);
}

}  // namespace

pid_t StartSlotRun(const Programs& programs, const std::vector<std::string>& load, int adverts,
                   int* result_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = Fork([&] {
    close(fds[0]);
    SlotChild(programs, load, adverts, fds[1]);
  });
  close(fds[1]);
  *result_fd = fds[0];
  return child;
}

SlotResult FinishSlotRun(pid_t child, int result_fd) {
  SlotResult result;
  if (read(result_fd, &result, sizeof result) != sizeof result) {
    snprintf(result.error, sizeof result.error, "the slot run ended without a result");
  }
  close(result_fd);
  waitpid(child, nullptr, 0);
  return result;
}

}  // namespace bench
