// daemon_bench: measures the daemon against raw baselines in one run, inside
// private network and mount namespaces of its own, and prints a table of the
// figures with their ratios and goals. See docs/performance.md.
//
//   daemon_bench [--samples N] [--adverts N] [--daemon PATH] [--bmrdsim PATH]
//                [--wrap "COMMAND ARGS"] [--only alloc|contended|ingest|slots]
//
// --only measures one figure (ingest includes the memory fill before it) and
// prints its rows alone, for quick comparisons while tuning.
// --wrap runs the test-mode daemon (allocation, memory, ingest) under a
// profiler, e.g. --wrap "perf record -g -o /var/tmp/daemon.perf --"; the
// figures of such a run are the profiler's as much as the daemon's.
// It stops by itself (about seven and a half minutes; at the latest after 15) and
// leaves nothing behind: its files live on a tmpfs of its own, its processes
// die with it.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/daemon_bench/bench_system.h"
#include "bench/daemon_bench/measures.h"
#include "bench/daemon_bench/packets.h"

namespace {

using namespace bench;

constexpr int kTerminals = 1000;
constexpr int kTerminalSources = 240;
constexpr double kFillRate = 2500;
constexpr unsigned kLimitSeconds = 900;

struct Options {
  int samples = 2000;
  int adverts = 30;
  Programs programs;
  std::vector<std::string> wrap;  // a profiler's command line before the test-mode daemon's
  std::string only;               // empty: every figure
  bool Runs(const char* figure) const { return only.empty() || only == figure; }
};

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool ParseOptions(int argc, char** argv, Options* o) {
  std::string dir = ExeDir();
  o->programs.daemon = dir + "/../service/tolvanadvd";
  o->programs.bmrdsim = dir + "/../tools/bmrdsim";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--samples") == 0)
      o->samples = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--adverts") == 0)
      o->adverts = atoi(argv[i + 1]);
    else if (strcmp(argv[i], "--daemon") == 0)
      o->programs.daemon = argv[i + 1];
    else if (strcmp(argv[i], "--bmrdsim") == 0)
      o->programs.bmrdsim = argv[i + 1];
    else if (strcmp(argv[i], "--wrap") == 0)
      o->wrap = Words(argv[i + 1]);
    else if (strcmp(argv[i], "--only") == 0)
      o->only = argv[i + 1];
    else
      return false;
  }
  bool known = o->only.empty() || o->only == "alloc" || o->only == "contended" ||
               o->only == "ingest" || o->only == "slots";
  return argc % 2 == 1 && o->samples > 0 && o->adverts >= 2 && known;
}

std::string Machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname u{};
  uname(&u);
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " +
         u.release;
}

std::string Fmt(const char* format, double a, double b = 0, double c = 0) {
  char text[200];
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

void Row(const std::string& figure, const std::string& daemon, const std::string& baseline,
         const std::string& ratio, const std::string& goal, bool met) {
  printf("| %s | %s | %s | %s | %s | %s |\n", figure.c_str(), daemon.c_str(), baseline.c_str(),
         ratio.c_str(), goal.c_str(), met ? "met" : "NOT MET");
}

void ReportAllocation(const AllocResult& a);
void ReportContended(const ContendedResult& c);
void ReportIngest(uint64_t rss_kib, uint64_t fill_drops, const IngestResult& in);
void ReportSlots(const Options& o, const SlotResult& s);
void ReportFloor(const IngestResult& in);

void Report(const Options& o, const AllocResult& a, const ContendedResult& c, uint64_t rss_kib,
            uint64_t fill_drops, const IngestResult& in, const SlotResult& s) {
  printf("\ntolvanadvd benchmark on %s\n\n", Machine().c_str());
  printf("| Figure | Daemon | Raw baseline | Ratio | Goal | |\n|---|---|---|---|---|---|\n");
  if (o.Runs("alloc")) ReportAllocation(a);
  if (o.Runs("contended")) ReportContended(c);
  if (o.Runs("ingest")) ReportIngest(rss_kib, fill_drops, in);
  if (o.Runs("slots")) ReportSlots(o, s);
  if (o.Runs("ingest")) ReportFloor(in);
}

void ReportAllocation(const AllocResult& a) {
  double ratio = a.echo_us > 0 ? a.daemon_us / a.echo_us : 0;
  Row(Fmt("allocation request -> type-4 reply, median of %.0f (test mode, 8 sources)", a.samples),
      Fmt("%.0f us", a.daemon_us) + (a.lost ? Fmt(" (%.0f lost)", a.lost) : ""),
      Fmt("UDP echo %.0f us", a.echo_us), Fmt("%.2fx", ratio), "<= 2x", a.ready && ratio <= 2.0);
}

std::string Side(const ContendedSide& s, const char* dropped_at) {
  return Fmt("%.0f of %.0f answered, p50/p99 %.1f", s.answered, s.sent, s.p50_ms) +
         Fmt("/%.1f ms; dropped: %.0f requests, ", s.p99_ms, double(s.request_drops)) +
         Fmt("%.0f ", double(s.spy_drops)) + dropped_at;
}

// Beside the idle round trip above: the same replies on a machine whose
// processors are all taken by others.
void ReportContended(const ContendedResult& c) {
  const ContendedSide& d = c.daemon;
  const ContendedSide& e = c.echo;
  double ratio = e.p99_ms > 0 ? d.p99_ms / e.p99_ms : 0;
  double share = e.answered > 0 ? double(d.answered) / e.answered : 0;
  Row(Fmt("allocation replies under contention (%.0f busy loops, 1000 requests/s and 20 kpps "
          "of spy adverts for 6 s)",
          c.busy_loops),
      Side(d, "spy adverts"), "UDP echo " + Side(e, "spy-share datagrams"),
      Fmt("answered %.0f %%, p99 %.2fx", share * 100, ratio),
      ">= 99 % of the echo's answered, p99 <= 3x", d.sent > 0 && share >= 0.99 && ratio <= 3.0);
}

void ReportIngest(uint64_t rss_kib, uint64_t fill_drops, const IngestResult& in) {
  double share = in.raw_no_drop > 0 ? in.daemon_no_drop / in.raw_no_drop : 0;
  Row("spy ingest, highest rate with no drop (full adverts of 1000 terminals)",
      Fmt("%.1f kpps", in.daemon_no_drop / 1000),
      Fmt("`recvfrom` loop %.1f kpps", in.raw_no_drop / 1000), Fmt("%.0f %%", share * 100),
      ">= 80 %", share >= 0.8);
  share = in.raw_flat > 0 ? in.daemon_flat / in.raw_flat : 0;
  Row("spy ingest flat out, per second of the receiver's CPU time",
      Fmt("%.1f kpps", in.daemon_flat / 1000), Fmt("%.1f kpps", in.raw_flat / 1000),
      Fmt("%.0f %%", share * 100), ">= 80 %", share >= 0.8);
  Row(Fmt("resident memory, %.0f terminals x %.0f sources", kTerminals, kTerminalSources),
      Fmt("%.1f MiB", rss_kib / 1024.0) +
          (fill_drops ? Fmt(" (%.0f adverts dropped)", fill_drops) : ""),
      "", "", "<= 16 MiB", rss_kib > 0 && rss_kib <= 16 * 1024 && fill_drops == 0);
}

// What no work at all would give with the loop's way of reading: the
// ceiling of the flat-out figure for any daemon that reads so.
void ReportFloor(const IngestResult& in) {
  printf(
      "\nFlat out, the loop's reads alone (its wait and receive batch on four descriptors; no "
      "work): %.1f kpps, %.0f %% of the `recvfrom` loop\n",
      in.floor_flat / 1000, in.raw_flat > 0 ? 100 * in.floor_flat / in.raw_flat : 0);
  printf("Ingest: the sender and the receivers %s.\n",
         in.pinned ? "each on a processor of their own (sender on 0, receivers on 1)"
                   : "where the scheduler put them (pinning refused or one processor)");
}

void ReportSlots(const Options& o, const SlotResult& s) {
  int total = s.quiet + s.loaded, inside = s.quiet_inside + s.loaded_inside;
  std::string slots =
      s.ok ? Fmt("%.0f of %.0f", inside, total) +
                 Fmt(" (%.0f of %.0f idle, %.0f", s.quiet_inside, s.quiet, s.loaded_inside) +
                 Fmt(" of %.0f under 5 kpps); p99 %.1f ms after the slot start", s.loaded,
                     s.p99_ms) +
                 (s.worst_late_ms > 0 ? Fmt(", up to %.1f ms past its end", s.worst_late_ms) : "")
           : std::string("failed: ") + s.error;
  Row(Fmt("short adverts inside their 10 ms `ADTS` slot (%.0f adverts, `ADTS` 250)", o.adverts),
      slots, "slot window", "", ">= 99 % inside the slot, also under 5 kpps of spy traffic",
      s.ok && inside * 100 >= 99 * total);
  Row("idle CPU / idle resident memory",
      Fmt("%.3f %% of a core / %.1f MiB (%.0f KiB)", s.idle_cpu_percent, s.idle_rss_kib / 1024.0,
          s.idle_rss_kib),
      "", "", "<= 0.05 % / <= 4 MiB (4096 KiB)",
      s.ok && s.idle_cpu_percent <= 0.05 && s.idle_rss_kib <= 4096);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) {
    fprintf(stderr,
            "usage: daemon_bench [--samples N] [--adverts N] [--daemon PATH] [--bmrdsim PATH]"
            " [--wrap \"COMMAND ARGS\"] [--only alloc|contended|ingest|slots]\n");
    return 2;
  }
  alarm(kLimitSeconds);  // stops the run, and with it every process it started
  std::string error;
  if (!EnterPrivateWorld(&error)) {
    fprintf(stderr, "daemon_bench: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> pieces = FullAdvertPieces(kTerminals, kTerminalSources, 1);
  std::vector<std::string> load = FullAdvertPieces(100, 8, 1);
  std::vector<std::string> command = o.wrap;
  command.push_back(o.programs.daemon);
  for (const char* arg : {"-debug", "-testmode", "-testmode_INIP", "127.0.0.1"})
    command.push_back(arg);
  pid_t daemon = -1;
  if (o.Runs("alloc") || o.Runs("contended") || o.Runs("ingest")) {
    daemon =
        Spawn(command, {"TOLVAN_KEYSTORE_ROOT=/tmp/keys", "TOLVAN_SYSLOG_SOCKET=/tmp/no-syslog"},
              "/tmp/daemon.log");
  }
  AllocResult alloc;
  if (o.Runs("alloc")) {
    fprintf(stderr, "allocation round trips: %d samples each\n", o.samples);
    alloc = MeasureAllocation(o.samples);
    if (!alloc.ready)
      fprintf(stderr, "daemon_bench: the daemon did not answer allocation requests\n");
  }
  uint64_t fill_drops = 0, rss = 0;
  IngestResult ingest;
  if (o.Runs("ingest")) {
    fprintf(stderr, "resident memory: %zu full-advert pieces of %d terminals\n", pieces.size(),
            kTerminals);
    // Again while the kernel dropped some (the machine is shared): a piece heard
    // twice changes nothing, a missing one is filled in.
    for (int pass = 0; pass < 3 && (pass == 0 || fill_drops != 0); ++pass) {
      fill_drops = FeedSpy(pieces, kFillRate);
    }
    rss = RssKiB(daemon);
    fprintf(stderr, "spy ingest\n");
    ingest = MeasureIngest(pieces, daemon);
  }
  ContendedResult contended;
  if (o.Runs("contended")) {
    // After the ingest, whose terminals it does not change; the busy loops
    // and the stream take about 15 s.
    fprintf(stderr, "allocation replies under contention\n");
    contended = MeasureContended(load);
  }
  Stop(daemon);
  SlotResult slots;
  if (o.Runs("slots")) {
    // After the others, so that their load does not move the adverts.
    fprintf(stderr, "advert slots and idle daemon: %d short adverts, about %d s\n", o.adverts,
            o.adverts * 10);
    int slot_fd = -1;
    pid_t slot_run = StartSlotRun(o.programs, load, o.adverts, &slot_fd);
    slots = FinishSlotRun(slot_run, slot_fd);
  }
  Report(o, alloc, contended, rss, fill_drops, ingest, slots);
  return 0;
}
