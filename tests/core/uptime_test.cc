// Months of uptime on simulated time: the whole daemon runs for up to 60
// days of its tick counter (which wraps once, at 49.7 days) against a routing daemon
// of the test's own, while terminals come and go on the advertisement group,
// a requester allocates, renews and lets allocations lapse, and the routing
// daemon renames a source every six hours.
//
// The test acts and looks between two passes of the daemon's loop, on the
// loop's own thread (tick::SetAdvanceHook), so nothing races: no wait of the
// loop is longer than 1000 ms (no timer stuck), every short advert goes out
// in the node's time slot and the next one 10 s later (across the wrap the
// 10 s cycle of the counter starts again), full adverts follow at most 150 s
// apart, every allocation ends at the first pass after its expiry tick and
// not before, terminals stay in the table while they advertise and leave it
// once silent for 180 s, and the heap in use stays the same from day to day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "advert/terminal_table.h"
#include "core/daemon.h"
#include "core/schedule.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "state/node_state.h"
#include "tests/support/group_listener.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/routing_stub.h"

namespace {

constexpr uint64_t kHour = 3600000;
constexpr uint64_t kDay = 24 * kHour;
constexpr uint32_t kSlot = 42;  // ADTS: the node's time slot in the 10 s cycle
constexpr uint32_t kLifetime = 21000;
constexpr uint64_t kOwner = 0x0011223344550001ull;

// The days to run: TOLVAN_UPTIME_DAYS (the long runs, tests of their own in
// tests/CMakeLists.txt, ask for 60 from a boot, or 10 under the sanitizers),
// else two days, or one when instrumented, centred on the wrap. Each day is
// about 86400 passes.
uint64_t RunDays() {
  const char* days = getenv("TOLVAN_UPTIME_DAYS");
  if (days != nullptr && atoi(days) > 0) return static_cast<uint64_t>(atoi(days));
#if defined(__SANITIZE_ADDRESS__)
  return 1;
#else
  return 2;
#endif
}
const uint64_t kRunDays = RunDays();
// Runs long enough to pass the wrap start as after a boot; shorter ones
// start half their length before the wrap.
const uint32_t kStartTick =
    kRunDays >= 50 ? 1000 : 0xFFFFFFFFu - static_cast<uint32_t>(kRunDays * kDay / 2);

// A terminal of the network that advertises every 10 s while present: present
// in the first half of every `period`.
struct Terminal {
  uint16_t hwid;
  uint64_t period;
  uint64_t last_advert = 0;  // simulated ms since the start; 0: never
  bool present(uint64_t t) const { return (t / period) % 2 == 0; }
};

class Uptime {
 public:
  std::vector<std::string> faults;
  uint64_t passes = 0, short_adverts = 0, full_adverts = 0, lapses = 0, renamed = 0;
  uint32_t longest_wait = 0, wrap_gap = 0;
  std::vector<size_t> heap_by_day;

  bool Open() { return listener_.ok() && OpenPeer(peer_) && router_.Listen(); }
  Event* stop = nullptr;

  // Between two passes: `from` is the `now` of the pass that waits.
  void Step(uint32_t from, uint32_t to) {
    if (to == from || busy_) return;
    busy_ = true;
    ++passes;
    if (to - from > longest_wait) longest_wait = to - from;
    uint64_t t = elapsed_ += to - from;
    // The routing daemon's side is touched only while the daemon is not yet
    // connected and when there are lines to send: it reads nothing else.
    std::string lines = Lines(t);
    if (!lines.empty() || !router_.connected()) router_.Serve(lines);
    // The group is read after every pass that sent an advert (the schedule
    // notes each in last_slot_check), and once a minute in case one went out
    // unnoted; most passes send nothing, and reading costs a system call.
    bool sent = g_schedule.last_slot_check == from;
    if (sent || t - last_look_ >= 60000) {
      last_look_ = t;
      Adverts(from, sent);
    }
    Allocations(from, to, t);
    Terminals(t);
    if (t / kDay != day_) {
      day_ = t / kDay;
      heap_by_day.push_back(testnet::HeapInUse());
    }
    if (t >= kRunDays * kDay) event_set(stop);
    last_from_ = from;
    busy_ = false;
  }

 private:
  void Fault(const std::string& what) {
    if (faults.size() < 20)
      faults.push_back("day " + std::to_string(elapsed_ / kDay) + ": " + what);
  }

  // The routing daemon's lines: the node at first, then a renamed source
  // every six hours.
  std::string Lines(uint64_t t) {
    if (!named_) {
      named_ = true;
      return "SET NIC_IPADDR:127.0.0.1 ADTS:" + std::to_string(kSlot) +
             "\nSRC 1 PSNM:One RTPA:239.192.0.1\nSRC 2 PSNM:Two RTPA:239.192.0.2\n"
             "SRC 3 PSNM:Three RTPA:239.192.0.3\n";
    }
    if (t / (6 * kHour) == rename_) return "";
    rename_ = t / (6 * kHour);
    if (name_ != 0 && std::string(node_slot(g_node, 3).PSNM) != "N" + std::to_string(name_))
      Fault("the last rename did not reach the node");
    ++renamed;
    return "SRC 3 PSNM:N" + std::to_string(++name_) + " RTPA:239.192.0.3\n";
  }

  // What the node sent during the pass that now waits went out at `from`;
  // `sent`: the schedule noted an advert in that pass.
  void Adverts(uint32_t from, bool sent) {
    for (auto& msg : listener_.Take(0)) {
      CMsg2* term = msg->GetMsg(adv::TERM);
      if (term == nullptr || term->GetInt16(adv::HWID) != g_node.HWID) continue;
      int advt = msg->GetInt8(adv::ADVT);
      if (!sent && (advt == kAdvertShort || advt == kAdvertFull)) {
        Fault("an advert that the schedule did not note");
        continue;
      }
      if (advt == kAdvertShort) {
        ++short_adverts;
        if ((from / 10) % 1000 != kSlot - 1) Fault("a short advert outside the node's slot");
        uint32_t gap = from - last_short_;
        if (last_short_ != 0 && from < last_short_) {
          wrap_gap = gap;  // the counter's 10 s cycle starts again at 0
        } else if (last_short_ != 0 && (gap % 10000 != 0 || gap > 20000)) {
          // A slot that a full advert took leaves one gap of 20 s.
          Fault("short adverts " + std::to_string(gap) + " ms apart");
        }
        last_short_ = from;
      } else if (advt == kAdvertFull && msg->GetMsg(adv::SourceId(1)) != nullptr) {
        ++full_adverts;
        if (last_full_ != 0 && from - last_full_ > 151000)
          Fault("full adverts " + std::to_string(from - last_full_) + " ms apart");
        last_full_ = from;
      }
    }
  }

  // Slot S001: allocated at the top of every other hour, renewed every 10 s
  // for 30 minutes, then left to lapse. Slot S002: allocated every 3 hours
  // and never renewed.
  void Allocations(uint32_t from, uint32_t to, uint64_t t) {
    for (int index = 0; index < 2; ++index) {
      Held& held = held_[index];
      const SourceSlot& slot = g_node.slots[index];
      if (held.owned && slot.SWID == 0) {  // lapsed since the last look
        ++lapses;
        if (static_cast<int32_t>(from - slot.Expire) <= 0) Fault("an allocation lapsed early");
        held.owned = false;
      } else if (held.owned) {
        if (slot.Expire != held.expire) Fault("an expiry other than the grant's");
        if (static_cast<int32_t>(slot.Expire - last_from_) < 0)
          Fault("an allocation outlived its time");
      } else if (held.asked != 0 && slot.SWID == kOwner + index) {
        held.owned = true;
        held.expire = slot.Expire;
        if (slot.Expire != held.asked + kLifetime) Fault("a grant that does not run 21 s");
        held.asked = 0;
      }
    }
    if (t % (2 * kHour) < kHour / 2 && t - last_renewal_ >= 10000) {
      last_renewal_ = t;
      Request(0, to);
    }
    if (t / (3 * kHour) != grant2_) {
      grant2_ = t / (3 * kHour);
      if (!held_[1].owned) Request(1, to);
    }
  }

  // An allocation request for slot index `index`, serviced at tick `to`.
  void Request(int index, uint32_t to) {
    CMsg2 item;
    item.SetCode(FourCC("INDI"));
    item.SetInt64(adv::BUSY, kOwner + index);
    CMessage msg;
    msg.SetCode(adv::WRIN);
    msg.SetInt64(adv::REFI, kOwner + index);
    msg.SetMsg(adv::SourceId(index + 1), &item);
    if (peer_.SendMsg(To(kLoopback, 4000), &msg, 0)) {
      held_[index].asked = to;
      if (held_[index].owned) held_[index].expire = to + kLifetime;
    }
  }

  // Terminals advertise every 10 s while present; the table holds those heard
  // lately and none silent for longer than 180 s and an ageing period.
  void Terminals(uint64_t t) {
    if (t - last_terminal_step_ < 10000) return;
    last_terminal_step_ = t;
    for (Terminal& terminal : terminals_) {
      bool in_table = false;
      for (TerminalEntry* e = g_schedule.terminals.head; e; e = e->next)
        in_table |= e->HWID == terminal.hwid;
      bool heard_lately = terminal.last_advert != 0 && t - terminal.last_advert <= 20000;
      bool silent_long =
          terminal.last_advert == 0 || t - terminal.last_advert > 180000 + 12000 + 1000;
      if (heard_lately && !in_table) Fault("a terminal that advertises is missing");
      if (silent_long && in_table) Fault("a silent terminal is still in the table");
      if (terminal.present(t)) {
        SendAdvert(terminal);
        terminal.last_advert = t;
      }
    }
  }

  void SendAdvert(const Terminal& terminal) {
    NodeState node;
    node_state_reset(node);
    node.INIP = kLoopback;
    node.HWID = terminal.hwid;
    node.ADVV = 1;
    for (int n = 1; n <= 3; ++n) {
      node_slot(node, n).PSID = 0x100 * terminal.hwid + n;
      node_slot(node, n).FSID = 0xEFC00000u + 0x100 * terminal.hwid + n;
    }
    CMessage msg;
    BuildAdvert(node, kAdvertFull, nullptr, &msg);
    if (!peer_.SendMsg(To(kGroup, 4001), &msg, 0)) Fault("a terminal advert was not sent");
  }

  struct Held {
    bool owned = false;
    uint32_t asked = 0;  // tick at which the grant was asked, 0: none pending
    uint32_t expire = 0;
  };

  GroupListener listener_{4001};
  CRUdpLayer3Client peer_;
  testnet::RoutingStub router_;
  bool busy_ = false, named_ = false;
  uint64_t elapsed_ = 0, day_ = 0, rename_ = 0, name_ = 0, grant2_ = 0;
  uint64_t last_renewal_ = 0, last_terminal_step_ = 0, last_look_ = 0;
  uint32_t last_from_ = 0, last_short_ = 0, last_full_ = 0;
  Held held_[2];
  Terminal terminals_[3] = {{0x71, 365 * kDay}, {0x72, 3 * kHour}, {0x73, 29 * kHour}};
};

Uptime* g_uptime = nullptr;

// The allocation mirror is rewritten at every grant, renewal and lapse: on a
// memory file system where there is one, so that months of it cost little
// (on a disk file system a rename that replaces a file also writes it out).
class MemoryKeyStore {
 public:
  MemoryKeyStore() {
    char dir[] = "/dev/shm/tolvan-uptime-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    if (const char* was = getenv("TOLVAN_KEYSTORE_ROOT")) was_ = was;
    setenv("TOLVAN_KEYSTORE_ROOT", dir, 1);
  }
  ~MemoryKeyStore() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    if (was_.empty()) {
      unsetenv("TOLVAN_KEYSTORE_ROOT");
    } else {
      setenv("TOLVAN_KEYSTORE_ROOT", was_.c_str(), 1);
    }
  }

 private:
  std::string dir_, was_;
};

TEST(Uptime, SixtyDaysOnSimulatedTime) {
  MemoryKeyStore store;
  tick::UseManual(kStartTick);
  Uptime uptime;
  ASSERT_TRUE(uptime.Open());
  uptime.stop = event_create(nullptr);
  g_uptime = &uptime;
  wait_set_frozen_grace(0);
  tick::SetAdvanceHook([](uint32_t from, uint32_t to) { g_uptime->Step(from, to); });
  const auto real_start = std::chrono::steady_clock::now();
  int result = -1;
  std::thread daemon([&] {
    static const char* argv[] = {"tolvanadvd", nullptr};
    result = daemon_run(1, const_cast<char**>(argv), uptime.stop);
  });
  daemon.join();
  tick::SetAdvanceHook(nullptr);
  const double real_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
  EXPECT_EQ(result, 0);
  for (const std::string& fault : uptime.faults) ADD_FAILURE() << fault;
  EXPECT_LE(uptime.longest_wait, 1000u);
  EXPECT_GT(uptime.short_adverts, kRunDays * kDay / 10000 * 9 / 10);
  EXPECT_GT(uptime.full_adverts, kRunDays * kDay / 150000 * 9 / 10);
  EXPECT_GT(uptime.lapses, kRunDays * 16);
  EXPECT_GT(uptime.wrap_gap, 0u);  // the run passed the wrap
  // Heap from day to day: only where the run has two days to compare.
  EXPECT_TRUE(uptime.heap_by_day.size() >= 2 || kRunDays < 2);
  const size_t first = uptime.heap_by_day.size() > 2 ? 1 : 0;  // from day 2 when there is one
  size_t low = uptime.heap_by_day.empty() ? 0 : uptime.heap_by_day[first], high = low;
  for (size_t i = first; i < uptime.heap_by_day.size(); ++i) {
    low = std::min(low, uptime.heap_by_day[i]);
    high = std::max(high, uptime.heap_by_day[i]);
  }
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(high - low, 16384u) << "heap in use from day 1 on: " << low << " to " << high;
#endif
  printf(
      "uptime: %llu days in %.1f s real time, %llu passes, %llu short and %llu full adverts, "
      "%llu lapses, %llu renames, longest wait %u ms, short adverts %u ms apart across the wrap, "
      "heap in use %zu..%zu bytes\n",
      static_cast<unsigned long long>(kRunDays), real_s,
      static_cast<unsigned long long>(uptime.passes),
      static_cast<unsigned long long>(uptime.short_adverts),
      static_cast<unsigned long long>(uptime.full_adverts),
      static_cast<unsigned long long>(uptime.lapses),
      static_cast<unsigned long long>(uptime.renamed), uptime.longest_wait, uptime.wrap_gap, low,
      high);
  event_close(uptime.stop);
}

}  // namespace
