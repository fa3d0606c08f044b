// Feeds raw datagrams to one of the daemon's own RUDP servers, as a peer on
// the network would send them, and checks what the handlers behind it did.
//
// The daemon's endpoints are opened for real (the request server, the spy
// server and the client) on a fixture node; every datagram goes through the
// socket, the version and layer checks, the duplicate filter and the decoder
// before endpoints_service hands it to the handlers in the run loop's order.
//
// An input is a run of frames: one control byte, two bytes of length (big
// endian, at most kMaxDatagram), then the datagram. The control byte's low two
// bits pick one of four sender sockets (so the duplicate filter sees four
// peers); its other bits move the tick counter forward before the frame (at
// least 1000 ms, up to about 95 s), so allocations lapse and terminals age out.
// After each frame: the node's settings and sources are unchanged, every
// allocation changed only as the allocation rules allow and is mirrored, the
// terminal table is well formed and within its bound.
//
// The client's retry schedule is cut to one short wait: a peer may claim any
// address, and a full-information request to a silent one would otherwise
// hold every input for a second. Needs a private network namespace and a
// private key store (the targets set both up).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "advert/terminal_table.h"
#include "alloc/alloc_mirror.h"
#include "alloc/allocation.h"
#include "core/endpoints.h"
#include "core/schedule.h"
#include "fuzz/handler_invariants.h"
#include "fuzz/handlers_harness.h"
#include "platform/tick.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "rudp/rudp_packet.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace fuzzcheck {

constexpr size_t kMaxDatagram = 8192;
constexpr int kSenders = 4;
constexpr uint32_t kNetStepUnitMs = 1500;

class NetHarness {
 public:
  // `spy`: feed the spy server (advert port) rather than the request server.
  explicit NetHarness(bool spy) : spy_(spy) {}
  ~NetHarness() {
    endpoints_close();
    for (int fd : senders_) {
      if (fd >= 0) close(fd);
    }
  }
  NetHarness(const NetHarness&) = delete;
  NetHarness& operator=(const NetHarness&) = delete;

  // Opens the daemon's endpoints and the sender sockets; false when any fails.
  bool Start() {
    tick::UseManual(0xFFFFFFFFu - 600000);  // the wrap comes within the first inputs
    MakeFixtureNode(g_node);
    node_state_valid = true;
    if (endpoints_open() != 0) return false;
    ep_client->SetRetrySchedule(1, 1, false, 0, nullptr, false);
    for (int& fd : senders_) {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
      if (fd < 0) return false;
    }
    return true;
  }

  // Runs every frame of one input; empty when every property held.
  std::string Run(const uint8_t* data, size_t size) {
    RenewHeld();
    size_t pos = 0;
    for (int frame = 0; frame < kMaxFrames && size - pos >= 3; ++frame) {
      uint8_t control = data[pos];
      size_t length = (size_t{data[pos + 1]} << 8 | data[pos + 2]) % (kMaxDatagram + 1);
      pos += 3;
      if (length > size - pos) length = size - pos;
      std::string why = Frame(control, data + pos, length);
      if (!why.empty()) return "frame " + std::to_string(frame) + ": " + why;
      pos += length;
    }
    Drain();
    return "";
  }

 private:
  void RenewHeld() {
    for (const Held& held : kHeld) {
      SourceSlot& slot = g_node.slots[held.index];
      if (slot.SWID == held.owner) continue;
      slot.SWID = held.owner;
      slot.Expire = GetTickCount() + sac_alloc_timeout;
      PublishAllocation(held.index, slot.SWID, slot.Expire);
    }
  }

  std::string Frame(uint8_t control, const uint8_t* datagram, size_t length) {
    tick::Advance(kBaseStepMs + (control >> 2) * kNetStepUnitMs);
    uint32_t now = GetTickCount();
    NodeState before = g_node;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(spy_ ? g_node.UDPA : g_node.UDPC));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(senders_[control & (kSenders - 1)], datagram, length, 0,
           reinterpret_cast<sockaddr*>(&to), sizeof to);
    endpoints_service(!spy_, spy_);
    // After a reply the loop writes the mirror at the end of the next pass, a
    // fraction of a millisecond later; the check looks after that write.
    FlushAllocationMirror();
    std::string why = CheckAllocations(before, datagram, length, now);
    if (why.empty()) why = CheckTable(g_schedule.terminals, kTableBound);
    AgeTerminalTable(g_schedule.terminals);
    ExpireAllocations(g_node);
    return why;
  }

  // What the handlers may have done to the node with this datagram.
  std::string CheckAllocations(const NodeState& before, const uint8_t* datagram, size_t length,
                               uint32_t now) {
    if (!SameSettings(before, g_node)) return "a datagram changed the node's settings";
    bool has_release = false;
    if (length > RUDP_HEADER_SIZE) {
      CMessage msg;
      uint32_t left = static_cast<uint32_t>(length - RUDP_HEADER_SIZE);
      if (msg.Decode(datagram + RUDP_HEADER_SIZE, left) == left) has_release = HoldsRelease(msg);
    }
    for (int i = 0; i < kSourceSlots; ++i) {
      const SourceSlot& after = g_node.slots[i];
      std::string why = CheckSlotChange(before.slots[i], after, i, now, 1, has_release);
      // The reply's advert rewrites a freed slot's mirror with the expiry that
      // stays in the slot: owner 0 and either expiry is what readers may see.
      if (why == Slot("the mirror misses a release", i) && MirrorHolds(i, 0, after.Expire))
        continue;
      if (!why.empty()) return why;
    }
    return "";
  }

  // The acknowledgements the servers sent back, so the sockets never fill.
  void Drain() {
    uint8_t sink[64];
    for (int fd : senders_) {
      while (recv(fd, sink, sizeof sink, 0) >= 0) {
      }
    }
  }

  bool spy_;
  int senders_[kSenders] = {-1, -1, -1, -1};
};

}  // namespace fuzzcheck
