// The largest allocation request one datagram can carry: a WRIN whose items
// all name PSID 0, so each concerns every empty slot. Shared by the tests and
// the benchmark of the allocation service.
#pragma once

#include <cstdint>
#include <vector>

#include "rudp/msg2.h"

namespace alloctest {

// A UDP payload holds at most 65507 bytes; the packet header takes 16 and the
// message's code and field count 6. One item "Snnn" {BUSY, PSID} takes 35.
constexpr uint32_t kMaxDatagramPayload = 65507 - 16;

// The request's encoding: `busy` in every item, the items' ids running S001
// to S999 and round again (ids may repeat).
inline std::vector<uint8_t> MaxPsidZeroWire(uint64_t busy) {
  constexpr auto id = [](const char* t) {
    return uint32_t{uint8_t(t[0])} << 24 | uint32_t{uint8_t(t[1])} << 16 |
           uint32_t{uint8_t(t[2])} << 8 | uint8_t(t[3]);
  };
  CMsg2 item;
  item.SetCode(id("INDI"));
  item.SetInt64(id("BUSY"), busy);
  item.SetInt32(id("PSID"), 0);
  CMsg2 one;
  one.SetCode(id("WRIN"));
  one.SetMsg(id("S001"), &item);
  std::vector<uint8_t> single(one.GetEncodedSize());
  one.Encode(single.data());
  const uint32_t item_size = static_cast<uint32_t>(single.size()) - 6;
  const uint32_t count = (kMaxDatagramPayload - 6) / item_size;
  std::vector<uint8_t> wire(single.begin(), single.begin() + 6);
  wire[4] = static_cast<uint8_t>(count >> 8);
  wire[5] = static_cast<uint8_t>(count);
  for (uint32_t n = 0; n < count; ++n) {
    size_t at = wire.size();
    wire.insert(wire.end(), single.begin() + 6, single.end());
    uint32_t number = n % 999 + 1;  // S001..S999
    wire[at + 1] = static_cast<uint8_t>('0' + number / 100);
    wire[at + 2] = static_cast<uint8_t>('0' + number / 10 % 10);
    wire[at + 3] = static_cast<uint8_t>('0' + number % 10);
  }
  return wire;
}

// The request decoded as the server would deliver it.
inline void MaxPsidZeroRequest(uint64_t busy, CMessage* out) {
  std::vector<uint8_t> wire = MaxPsidZeroWire(busy);
  out->Decode(wire.data(), static_cast<uint32_t>(wire.size()));
}

}  // namespace alloctest
