// Adverts through a lossy network: terminals of the test advertise to the
// whole daemon through a relay that loses 30 % of the datagrams, sends 10 %
// twice and delays every copy by 0-400 ms, so copies overtake one another;
// the daemon's full-information requests reach each terminal through a relay
// of its own that is as lossy. The terminals behave as a node does: a short
// advert every 10 s at their slot, a full advert in pieces of eight sources
// 50 ms apart 1 s after a change and every 150 s, started again from the
// first piece when a full-information request comes (at most one per short
// advert).
//
// The daemon's terminal table must come to hold every terminal with all its
// sources, a lost piece made up by the next full advert or by a request (the
// terminals ran before the daemon started, so it first hears short adverts
// and asks), and keep holding them; when one terminal renames its sources (a new version)
// the table must come to hold the new version whole. Everything runs between
// two passes of the daemon's loop on simulated time (tick::SetAdvanceHook),
// the relays driven on the same clock, so a seed gives one run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
#include "rudp/rudp_layers.h"
#include "state/node_state.h"
#include "tests/support/group_listener.h"
#include "tests/support/lossy_relay.h"

namespace {

constexpr uint16_t kSpyPort = 4001;
constexpr uint64_t kShortPeriod = 10000;
constexpr uint64_t kFullPeriod = 150000;
constexpr uint64_t kPieceGap = 50;
// Terminal 0 renames its sources: its next short advert (at 1.23 s of the
// cycle) comes before its full advert, 1 s after the change.
constexpr uint64_t kChangeAt = 20 * 60000 + 500;
constexpr uint64_t kDeadline = 40 * 60000;  // for each convergence
constexpr uint64_t kSteady = 5 * 60000;     // held after the second convergence

const testnet::LossPattern kLoss{0.3, 0.1, 0, 400, 0, true};

// A terminal of the network, played by the test.
struct Terminal {
  NodeState node;
  CRUdpLayer3Client client;                       // sends its adverts into the advert relay
  CRUdpLayer3Server server;                       // where full-information requests arrive
  std::unique_ptr<testnet::LossyRelay> requests;  // the daemon's way to `server`
  AdvertCursor cursor;
  uint64_t next_short = 0, next_full = 0;
  bool request_allowed = false;
  int requests_granted = 0;

  // Terminal `k` with `sources` sources in slots from 1 on, every third slot
  // left empty; advertises at `slot_ms` of the 10 s cycle.
  bool Open(int k, int sources, uint64_t slot_ms, uint16_t request_port,
            const testnet::LossPattern& loss) {
    node_state_reset(node);
    node.INIP = kLoopback;
    node.HWID = static_cast<uint16_t>(0x0A01 + k);
    node.ADVV = 1;
    snprintf(node.ATRN, sizeof node.ATRN, "terminal-%d", k);
    for (int made = 0, n = 1; made < sources; ++n) {
      if (n % 3 == 0) continue;
      SourceSlot& slot = node_slot(node, n);
      slot.PSID = 0x10000 * (k + 1) + n;
      slot.FSID = 0xEFC10000u + 0x100 * k + n;
      slot.FAST = static_cast<uint8_t>(n);
      ++made;
    }
    Rename(0);
    CountUsedSlots(node);
    next_short = slot_ms;
    // Terminals that ran before the daemon started: their next full advert
    // is some way into its 150 s, so the daemon first hears short ones.
    next_full = 37000 + 29000 * k;
    if (!client.Open(false, nullptr, 0, nullptr, nullptr) || !server.Open(request_port))
      return false;
    client.SetMsgId(0x01000000u * (k + 1));  // ids of its own: fates do not depend on timing
    requests = std::make_unique<testnet::LossyRelay>(kLoopback, request_port);
    requests->SetPattern(loss);
    if (!requests->Open()) return false;
    node.UDPC = requests->port();
    return true;
  }

  void Rename(int version) {
    for (int n = 1; n <= kSourceSlots; ++n) {
      SourceSlot& slot = node_slot(node, n);
      if (slot.PSID != 0)
        snprintf(slot.PSNM, sizeof slot.PSNM, "v%d-%d-%d", version, node.HWID & 0xFF, n);
    }
  }
};

class LossyAdverts {
 public:
  explicit LossyAdverts(uint64_t seed) : seed_(seed), adverts_(kLoopback, kSpyPort) {}

  Event* stop = nullptr;
  std::vector<std::string> faults;
  uint64_t converged = 0, reconverged = 0;  // simulated ms after the start and after the change
  uint64_t pieces = 0, pieces_lost = 0, shorts = 0, shorts_lost = 0;
  uint64_t requests = 0, requests_lost = 0, granted = 0;

  bool Open() {
    testnet::LossPattern loss = kLoss;
    loss.seed = seed_;
    adverts_.SetScript([this, loss](const testnet::Passing& p) {
      testnet::Fate fate = testnet::LossyRelay::PatternFate(loss, p);
      if (p.copy == 0 && p.size > 16) {
        CMsg2 advert(p.data + 16, static_cast<uint32_t>(p.size - 16), 16);
        int advt = advert.GetInt8(adv::ADVT);
        (advt == kAdvertFull ? pieces : shorts) += 1;
        if (fate.copies == 0) (advt == kAdvertFull ? pieces_lost : shorts_lost) += 1;
      }
      return fate;
    });
    if (!adverts_.Open()) return false;
    const int sources[] = {20, 8, 30, 3, 17};
    for (int k = 0; k < kTerminals; ++k) {
      loss.seed = seed_ * 131 + k + 1;
      if (!terminals_[k].Open(k, sources[k], 1230 + 1870 * k, static_cast<uint16_t>(4100 + k),
                              loss))
        return false;
    }
    return true;
  }

  // Between two passes of the daemon's loop.
  void Step(uint32_t from, uint32_t to) {
    if (to == from || busy_) return;
    busy_ = true;
    now_ += to - from;
    for (Terminal& terminal : terminals_) {
      terminal.requests->Pump(now_ * 1000);
      Listen(terminal);
    }
    if (now_ >= kChangeAt && !changed_) Change(terminals_[0]);
    for (Terminal& terminal : terminals_) Advertise(terminal);
    adverts_.Pump(now_ * 1000);
    Look();
    busy_ = false;
  }

  void Finish() {
    for (Terminal& terminal : terminals_) {
      RelayTotals(*terminal.requests);
      granted += terminal.requests_granted;
    }
  }

  testnet::RelayCounts advert_counts() { return adverts_.counts(); }

 private:
  static constexpr int kTerminals = 5;

  void Fault(const std::string& what) {
    if (faults.size() < 20) faults.push_back(std::to_string(now_) + " ms: " + what);
  }

  void RelayTotals(testnet::LossyRelay& relay) {
    testnet::RelayCounts counts = relay.counts();
    requests += counts.received;
    requests_lost += counts.dropped;
  }

  // Full-information requests that came through: the next pass starts the
  // full advert again from its first piece, once per short advert.
  void Listen(Terminal& terminal) {
    for (;;) {
      CMessage msg;
      if (!terminal.server.WaitForMsg(&msg, 0)) break;
      if (msg.GetCode() != adv::READ || !msg.HasField(adv::ADVD)) {
        Fault("a message other than a full-information request came to a terminal");
        continue;
      }
      if (!terminal.request_allowed) continue;
      terminal.request_allowed = false;
      ++terminal.requests_granted;
      terminal.cursor.index = 0;
      terminal.next_full = now_;
    }
  }

  void Change(Terminal& terminal) {
    changed_ = true;
    ++terminal.node.ADVV;
    terminal.Rename(1);
    terminal.next_full = now_ + 1000;
  }

  void Advertise(Terminal& terminal) {
    if (now_ >= terminal.next_short) {
      Send(terminal, kAdvertShort);
      terminal.request_allowed = true;
      while (terminal.next_short <= now_) terminal.next_short += kShortPeriod;
    }
    if (now_ >= terminal.next_full) {
      Send(terminal, kAdvertFull);
      terminal.next_full = now_ + (terminal.cursor.index != 0 ? kPieceGap : kFullPeriod);
    }
  }

  void Send(Terminal& terminal, int mode) {
    CMessage msg;
    AdvertPiece piece = BuildAdvert(terminal.node, mode, &terminal.cursor, &msg);
    if (mode == kAdvertFull && !piece.send) return;
    // Adverts are datagrams, as on the group.
    if (!terminal.client.SendMsg(To(kLoopback, adverts_.port()), &msg, 0))
      Fault("a terminal could not send its advert");
  }

  // Does the daemon's table hold the terminal's current version whole?
  static bool Holds(const Terminal& terminal) {
    const NodeState& node = terminal.node;
    TerminalEntry* entry = FindTerminal(g_schedule.terminals, node.HWID, node.INIP);
    if (entry == nullptr || entry->ADVV != node.ADVV || entry->filled != node.NUMS ||
        strcmp(entry->name, node.ATRN) != 0)
      return false;
    for (int i = 0; i < entry->filled; ++i) {
      const TerminalSource& source = entry->sources[i];
      int n = adv::SourceNumber(source.id);
      if (n < 1 || n > kSourceSlots) return false;
      const SourceSlot& slot = node.slots[n - 1];
      if (slot.PSID == 0 || source.PSID != slot.PSID || source.FSID != slot.FSID ||
          source.FAST != slot.FAST || strncmp(source.PSNM, slot.PSNM, sizeof slot.PSNM) != 0)
        return false;
    }
    return true;
  }

  // Convergence: the first moment the table holds every terminal whole, once
  // from the start and once after the change; in between and after, it must
  // go on holding them (the changed terminal excepted until it converged again).
  void Look() {
    bool all = true;
    for (int k = 0; k < kTerminals; ++k) {
      bool holds = Holds(terminals_[k]);
      all &= holds;
      bool expected = converged != 0 && (k != 0 || !changed_ || reconverged != 0);
      if (expected && !holds) Fault("terminal " + std::to_string(k) + " no longer held whole");
    }
    if (all && converged == 0) converged = now_;
    if (all && changed_ && reconverged == 0) reconverged = now_ - kChangeAt;
    bool waited_out = (converged == 0 && now_ > kDeadline) ||
                      (changed_ && reconverged == 0 && now_ > kChangeAt + kDeadline);
    if (waited_out) Fault("the table did not converge");
    if (waited_out || (reconverged != 0 && now_ >= kChangeAt + reconverged + kSteady))
      event_set(stop);
  }

  uint64_t seed_;
  testnet::LossyRelay adverts_;  // every terminal's adverts to the daemon's spy server
  Terminal terminals_[kTerminals];
  uint64_t now_ = 0;  // simulated ms since the start
  bool busy_ = false, changed_ = false;
};

LossyAdverts* g_run = nullptr;

class LossyAdvertsSeeds : public ::testing::TestWithParam<uint64_t> {};

TEST_P(LossyAdvertsSeeds, TerminalTableConvergesThroughLossDuplicationAndReordering) {
  tick::UseManual(0xFFFFFFFFu - 600000u);  // the run passes the wrap
  LossyAdverts run(GetParam());
  ASSERT_TRUE(run.Open());
  run.stop = event_create(nullptr);
  g_run = &run;
  wait_set_frozen_grace(0);
  tick::SetAdvanceHook([](uint32_t from, uint32_t to) { g_run->Step(from, to); });
  int result = -1;
  std::thread daemon([&] {
    static const char* argv[] = {"tolvanadvd", "-testmode", "-testmode_INIP", "127.0.0.1", nullptr};
    result = daemon_run(4, const_cast<char**>(argv), run.stop);
  });
  daemon.join();
  tick::SetAdvanceHook(nullptr);
  run.Finish();
  EXPECT_EQ(result, 0);
  for (const std::string& fault : run.faults) ADD_FAILURE() << fault;
  EXPECT_GT(run.pieces_lost, 0u);
  testnet::RelayCounts counts = run.advert_counts();
  printf(
      "lossy adverts, seed %llu: %llu of %llu datagrams lost (%llu of %llu full-advert pieces, "
      "%llu of %llu short adverts), %llu copies sent; full table after %.1f s, again %.1f s "
      "after a change; %llu of %llu full-information requests lost, %llu granted\n",
      static_cast<unsigned long long>(GetParam()), static_cast<unsigned long long>(counts.dropped),
      static_cast<unsigned long long>(counts.received),
      static_cast<unsigned long long>(run.pieces_lost), static_cast<unsigned long long>(run.pieces),
      static_cast<unsigned long long>(run.shorts_lost), static_cast<unsigned long long>(run.shorts),
      static_cast<unsigned long long>(counts.sent), run.converged / 1000.0,
      run.reconverged / 1000.0, static_cast<unsigned long long>(run.requests_lost),
      static_cast<unsigned long long>(run.requests), static_cast<unsigned long long>(run.granted));
  event_close(run.stop);
}

INSTANTIATE_TEST_SUITE_P(Seeds, LossyAdvertsSeeds, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
