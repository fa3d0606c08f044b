// Field ids and message codes of the advertisement messages, as compile-time
// constants: four characters, the first one most significant.
#pragma once

#include <cstdint>

#include "rudp/msg2.h"

constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

namespace adv {

// Envelope and requests.
constexpr uint32_t NEST = FourCC("NEST");
constexpr uint32_t PVER = FourCC("PVER");
constexpr uint32_t ADVT = FourCC("ADVT");
constexpr uint32_t TERM = FourCC("TERM");
constexpr uint32_t READ = FourCC("READ");
constexpr uint32_t ADVD = FourCC("ADVD");
constexpr uint32_t QIDE = FourCC("QIDE");

// Terminal and source records.
constexpr uint32_t INDI = FourCC("INDI");
constexpr uint32_t ADVV = FourCC("ADVV");
constexpr uint32_t HWID = FourCC("HWID");
constexpr uint32_t INIP = FourCC("INIP");
constexpr uint32_t UDPC = FourCC("UDPC");
constexpr uint32_t NUMS = FourCC("NUMS");
constexpr uint32_t ATRN = FourCC("ATRN");
constexpr uint32_t PSID = FourCC("PSID");
constexpr uint32_t SHAB = FourCC("SHAB");
constexpr uint32_t FSID = FourCC("FSID");
constexpr uint32_t FAST = FourCC("FAST");
constexpr uint32_t FASM = FourCC("FASM");
constexpr uint32_t BSID = FourCC("BSID");
constexpr uint32_t BAST = FourCC("BAST");
constexpr uint32_t BASM = FourCC("BASM");
constexpr uint32_t LPID = FourCC("LPID");
constexpr uint32_t STPL = FourCC("STPL");
constexpr uint32_t PSNM = FourCC("PSNM");
constexpr uint32_t LABL = FourCC("LABL");

// Allocation requests and allocation adverts.
constexpr uint32_t WRIN = FourCC("WRIN");
constexpr uint32_t BUSY = FourCC("BUSY");
constexpr uint32_t STAR_ID = kStarFieldId;  // shown as "*id*"
constexpr uint32_t REFI = kRefiFieldId;     // the requester's reference, shown as "refi"

// The item id of source number n (1..240): "S" and n in three digits.
constexpr uint32_t SourceId(int n) {
  return (uint32_t('S') << 24) | (uint32_t('0' + n / 100 % 10) << 16) |
         (uint32_t('0' + n / 10 % 10) << 8) | uint32_t('0' + n % 10);
}

// True for an id that reads "S" and three digits.
constexpr bool IsSourceId(uint32_t id) {
  if ((id >> 24) != 'S') return false;
  for (int shift = 16; shift >= 0; shift -= 8) {
    uint32_t c = (id >> shift) & 0xFF;
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The number 0..999 that a source id ("S" and three digits) reads; -1 for
// any other id.
constexpr int SourceNumber(uint32_t id) {
  if (!IsSourceId(id)) return -1;
  return (int((id >> 16) & 0xFF) - '0') * 100 + (int((id >> 8) & 0xFF) - '0') * 10 +
         (int(id & 0xFF) - '0');
}

}  // namespace adv
