// Feeds received messages to every handler a peer can reach, as the run
// loop does, and checks fuzz/handler_invariants.h after each step.
//
// An input is a run of frames: one control byte, four bytes of sender
// address, then one encoded message (the decoder says where it ends). The
// control byte's bit 0 hands the terminal table a request counter; its other
// bits move the tick counter forward before the frame (at least 1000 ms, up
// to about 190 s), so allocations lapse and terminals age out. The node, its
// allocations, the key-store mirror and the terminal table live on from one
// input to the next; the table stays bounded because every frame moves time
// by at least 1000 ms and ages it. Needs a manual tick counter, a private key
// store (TOLVAN_KEYSTORE_ROOT) and a private network: full-information
// requests go out through a real client to whatever address a peer claims.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "advert/advert_sender.h"
#include "advert/terminal_table.h"
#include "alloc/alloc_advert.h"
#include "alloc/alloc_mirror.h"
#include "alloc/allocation.h"
#include "fuzz/handler_invariants.h"
#include "platform/tick.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace fuzzcheck {

constexpr int kMaxFrames = 64;
constexpr uint32_t kBaseStepMs = 1000;
constexpr uint32_t kStepUnitMs = 1500;
// Each frame adds at most one entry and moves time by at least kBaseStepMs.
constexpr int kTableBound = kTerminalAgeLimitMs / kBaseStepMs + 1;

// Slots with an allocation from the start, and their owners.
struct Held {
  int index;
  uint64_t owner;
};
inline const Held kHeld[] = {
    {9, 0x1122334455660001ull},   // plain slot
    {10, 0x1122334455660002ull},  // shareable since it was granted
    {11, 0x1122334455660003ull},  // backfeed since it was granted
};

// Eleven sources of every kind, the last slot included: plain ones, a
// shareable one, two backfeeds, two with one PSID, and the held slots.
inline void MakeFixtureNode(NodeState& node) {
  node_state_reset(node);
  node.INIP = 0xC6120001;  // 198.18.0.1
  node.HWID = 0x0001;
  auto use = [&](int index, uint32_t psid, uint32_t fsid, uint32_t shab) {
    SourceSlot& slot = node.slots[index];
    slot.PSID = psid;
    slot.FSID = fsid;
    slot.LPID = psid;
    slot.SHAB = shab;
  };
  for (int i = 0; i < 4; ++i) use(i, 0x101 + i, 0xEFC00101 + i, 0);
  use(4, 0x105, 0xEFC00105, 1);
  use(5, 0x106, 0xEFC10106, 0);
  use(6, 0x107, 0xEFC30107, 0);
  use(7, 0x108, 0xEFC00108, 0);
  use(8, 0x108, 0xEFC08108, 0);
  use(9, 0x10A, 0xEFC0010A, 0);
  use(10, 0x10B, 0xEFC0010B, 7);
  use(11, 0x10C, 0xEFC1010C, 0);
  use(239, 0x1F0, 0xEFC001F0, 0);
}

inline std::vector<CMsg2>& ReplyPieces() {
  static std::vector<CMsg2> pieces;
  return pieces;
}

inline int RecordReply(CMessage* msg, CRUdpLayer3Client*, const RUdpAddr&, int) {
  ReplyPieces().push_back(CMsg2(*msg));
  return 0;
}

class HandlersHarness {
 public:
  // Opens the client; false when no socket can be had.
  bool Start() {
    tick::UseManual(0xFFFFFFFFu - 600000);  // the wrap comes within the first inputs
    MakeFixtureNode(node_);
    ResetAllocationMirror();
    SetAllocationAdvertSender(RecordReply);
    return client_.Open(false, nullptr, 0, nullptr, nullptr);
  }

  // Runs every frame of one input; empty when every property held.
  std::string Run(const uint8_t* data, size_t size) {
    RenewHeld();
    size_t pos = 0;
    for (int frame = 0; frame < kMaxFrames && size - pos > 5; ++frame) {
      CMessage msg;
      msg.SetKind(data[pos] & 0x80 ? 'M' : 0);
      msg.SetSender(uint32_t{data[pos + 1]} << 24 | uint32_t{data[pos + 2]} << 16 |
                    uint32_t{data[pos + 3]} << 8 | data[pos + 4]);
      uint32_t left = static_cast<uint32_t>(size - pos - 5);
      uint32_t used = msg.Decode(data + pos + 5, left);
      if (used == 0 || used > left) return used > left ? "decode used more than given" : "";
      std::string why = Frame(data[pos], &msg, data + pos + 5, used);
      if (!why.empty()) return "frame " + std::to_string(frame) + ": " + why;
      pos += 5 + used;
    }
    return "";
  }

  const TerminalTable& table() const { return table_; }

 private:
  // The starting allocations again, so that refusals and foreign releases
  // keep meeting held slots; published like any grant.
  void RenewHeld() {
    for (const Held& held : kHeld) {
      SourceSlot& slot = node_.slots[held.index];
      if (slot.SWID == held.owner) continue;
      slot.SWID = held.owner;
      slot.Expire = GetTickCount() + sac_alloc_timeout;
      PublishAllocation(held.index, slot.SWID, slot.Expire);
    }
    FlushAllocationMirror();
  }

  // `bytes`: the message as received; what the handlers are told of it
  // undecoded must hold for what they then do with the decoded message.
  std::string Frame(uint8_t control, CMessage* msg, const uint8_t* bytes, uint32_t length) {
    tick::Advance(kBaseStepMs + (control >> 1 & 0x3F) * kStepUnitMs);
    uint32_t now = GetTickCount();
    Undecoded seen{EncodedMayRequestAllocation(bytes, length),
                   FindRenewedTerminal(table_, bytes, length)};
    std::string why = CheckFullInfoAnswer(msg, node_, CheckAdvertRequest(msg, node_));
    if (why.empty()) why = Allocation(msg, now, seen);
    if (why.empty()) why = Expiry(now);
    if (why.empty()) why = Terminal(msg, now, control & 1, seen);
    return why;
  }

  // What the undecoded looks said of a message.
  struct Undecoded {
    bool may_ask;            // EncodedMayRequestAllocation
    TerminalEntry* renewed;  // FindRenewedTerminal
  };

  std::string Allocation(CMessage* msg, uint32_t now, const Undecoded& seen) {
    NodeState before = node_;
    uint32_t changes = AllocationChanges();
    int reply = HandleAllocationRequest(msg, node_);
    if (!seen.may_ask && (reply != 0 || AllocationChanges() != changes))
      return "a message said to ask nothing of the allocations did";
    FlushAllocationMirror();
    std::string why = CheckAllocationRequest(msg, before, node_, now, reply);
    if (!why.empty() || reply == 0) return why;
    ReplyPieces().clear();
    uint64_t refi = RequestReference(msg);
    SendAllocationAdvert(&client_, node_.ADIP, static_cast<uint16_t>(node_.UDPA), node_,
                         kAdvertAllocReply, refi);
    FlushAllocationMirror();
    return CheckAllocationReply(ReplyPieces(), node_, refi);
  }

  std::string Expiry(uint32_t now) {
    NodeState before = node_;
    int flags = ExpireAllocations(node_);
    FlushAllocationMirror();
    return CheckExpiry(before, node_, now, flags);
  }

  std::string Terminal(CMessage* msg, uint32_t now, bool counted, const Undecoded& seen) {
    std::vector<TerminalShape> before = ShapeOf(table_);
    int requests = 0;
    int changed = HandleTerminalAdvert(table_, msg, &client_, counted ? &requests : nullptr);
    if (seen.renewed && (changed != 0 || requests != 0 || ShapeOf(table_) != before ||
                         seen.renewed->last_heard != now))
      return "an advert said only to renew its terminal did more";
    std::string why = CheckTerminalAdvert(msg, before, table_, now, changed, requests, counted);
    if (why.empty()) why = CheckTable(table_, kTableBound);
    if (!why.empty()) return why;
    int count = TerminalCount(table_);
    return CheckAgeing(table_, count, now, AgeTerminalTable(table_));
  }

  NodeState node_{};
  TerminalTable table_;
  CRUdpLayer3Client client_;
};

}  // namespace fuzzcheck
