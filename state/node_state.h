// The node's own settings and its 240 source slots: what the routing daemon
// reported (or test mode made up), the advertisement version, the host name,
// and the allocation held on each source. A plain record; the routing parser,
// test mode, the schedule, the advertisement sender and the allocation service
// read and write its fields directly, all on the daemon's one thread.
//
// Addresses are IPv4 numbers in host order, first octet most significant
// (239.192.255.3 is 0xEFC0FF03). Tick counts are GetTickCount milliseconds.
#pragma once

#include <cstdint>

constexpr int kSourceSlots = 240;
constexpr uint32_t kDefaultUDPC = 4000;
constexpr uint32_t kDefaultUDPA = 4001;
constexpr uint32_t kDefaultADIP = 0xEFC0FF03;  // 239.192.255.3

struct SourceSlot {
  uint32_t PSID;  // stream id (FSID & 0x7FFF) when the stream is enabled, else 0 (slot empty)
  uint32_t SHAB;  // shareable (0 = exclusive)
  uint32_t FSID;  // RTP multicast stream address
  uint32_t FAST;  // stream format: 4 for 6+ channels, 3 for 16-bit samples, else 2
  uint32_t FASM;
  uint32_t BSID;    // 0xEFC10000 | PSID (239.193.h.l)
  uint32_t BAST;    // value of the routing key BASM
  uint32_t BASM;    // always 0
  uint32_t LPID;    // equal to PSID
  uint8_t STPL;     // always 0
  char PSNM[16];    // name: at most 15 characters and a NUL
  char LABL[10];    // label: at most 9 characters and a NUL
  uint64_t SWID;    // id of the requester holding the allocation; 0 = free
  uint32_t Expire;  // tick count at which the allocation lapses unless renewed
};

struct NodeState {
  uint32_t INIP;  // interface address
  uint32_t UDPC;  // request port (advertised)
  uint32_t HWID;  // 16-bit hardware id
  uint32_t ADIP;  // advertisement group
  uint32_t UDPA;  // advertisement port
  uint32_t ADVV;  // advertisement version, wraps modulo 2^32
  uint32_t NUMS;  // number of slots with a non-zero PSID
  // The host name: its first 32 characters; a 32-character name has no NUL
  // here, so the record keeps one spare byte that stays 0.
  char ATRN[33];
  uint32_t sac_adv_period;  // ms between periodic allocation adverts
  SourceSlot slots[kSourceSlots];
};

// Values that come from the SET line but live beside the record: zero at
// process start and not cleared by node_state_reset.
extern uint32_t ADTS;  // advertisement time slot 1..1000, anything else: none
extern uint32_t SACE;  // allocation advert mode: 1 always, 0 while allocated, else never

// The run's one node state, and whether a routing line (or test mode) has
// filled it yet: false at start, never false again once set. Until it is
// valid no advert and no periodic allocation advert is sent.
extern NodeState g_node;
extern bool node_state_valid;

// Slot of source number n (1..240); callers reject other numbers first.
inline SourceSlot& node_slot(NodeState& node, int n) {
  return node.slots[n - 1];
}

// Every field and slot to zero, then UDPC 4000, UDPA 4001, ADIP 239.192.255.3
// and sac_adv_period from the setting of that name. INIP and HWID stay 0.
void node_state_reset(NodeState& node);
// The process's start: g_node reset, not valid, ADTS and SACE 0.
void node_state_init();
