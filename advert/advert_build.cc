// Building advertisements: the terminal record, the source records and the
// envelope of one short advertisement or of one piece of a full one, with the
// cursor that lets a full advertisement go out one piece per call.
#include <cstring>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"

uint32_t CountUsedSlots(NodeState& node) {
  uint32_t used = 0;
  for (const SourceSlot& slot : node.slots) {
    if (slot.PSID != 0) ++used;
  }
  node.NUMS = used;
  return used;
}

void BuildTerminalRecord(const NodeState& node, bool full, CMsg2* out) {
  out->SetCode(adv::INDI);
  out->SetInt32(adv::ADVV, node.ADVV);
  out->SetInt16(adv::HWID, static_cast<uint16_t>(node.HWID));
  out->SetInt32(adv::INIP, node.INIP);
  out->SetInt16(adv::UDPC, static_cast<uint16_t>(node.UDPC));
  out->SetInt16(adv::NUMS, static_cast<uint16_t>(node.NUMS));
  if (full) out->SetBytes(adv::ATRN, 32, node.ATRN);
}

void BuildSourceRecord(const SourceSlot& slot, CMsg2* out) {
  out->SetCode(adv::INDI);
  out->SetInt32(adv::PSID, slot.PSID);
  out->SetInt8(adv::SHAB, static_cast<uint8_t>(slot.SHAB));
  out->SetInt32(adv::FSID, slot.FSID);
  out->SetInt8(adv::FAST, static_cast<uint8_t>(slot.FAST));
  out->SetInt8(adv::FASM, static_cast<uint8_t>(slot.FASM));
  out->SetInt32(adv::BSID, slot.BSID);
  out->SetInt8(adv::BAST, static_cast<uint8_t>(slot.BAST));
  out->SetInt8(adv::BASM, static_cast<uint8_t>(slot.BASM));
  out->SetInt32(adv::LPID, slot.LPID);
  out->SetInt8(adv::STPL, slot.STPL);
  out->SetBytes(adv::PSNM, sizeof slot.PSNM, slot.PSNM);
  if (slot.LABL[0] != 0) out->SetBytes(adv::LABL, sizeof slot.LABL, slot.LABL);
}

void BuildAdvertEnvelope(int mode, const CMsg2& term, CMsg2* out) {
  out->Clear();
  out->SetCode(adv::NEST);
  out->SetInt16(adv::PVER, kAdvertPVER);
  out->SetInt8(adv::ADVT, static_cast<uint8_t>(mode));
  out->SetMsg(adv::TERM, &term);
}

namespace {

// Index of the first used slot at or after `from`, or kSourceSlots.
int NextUsedSlot(const NodeState& node, int from) {
  while (from < kSourceSlots && node.slots[from].PSID == 0) ++from;
  return from;
}

// Adds the source records of up to eight used slots from `start` on.
// Returns the index of the last slot examined.
int FillPiece(const NodeState& node, int start, CMsg2* out, AdvertPiece* piece) {
  int index = start;
  for (; index < kSourceSlots; ++index) {
    const SourceSlot& slot = node.slots[index];
    if (slot.PSID == 0) continue;
    CMsg2 record;
    BuildSourceRecord(slot, &record);
    out->SetMsg(adv::SourceId(index + 1), &record);
    piece->last = index;
    if (++piece->records == kSourcesPerPiece) break;
  }
  return index < kSourceSlots ? index : kSourceSlots - 1;
}

}  // namespace

uint8_t AdvertKindFor(uint32_t ip) {
  return (ip >> 24) >= 239 ? RUDP_DGRM : RUDP_MSG;
}

AdvertPiece BuildAdvert(NodeState& node, int mode, AdvertCursor* cursor, CMessage* out) {
  AdvertPiece piece;
  CountUsedSlots(node);
  CMsg2 term;
  BuildTerminalRecord(node, mode == kAdvertFull, &term);
  if (mode != kAdvertFull) {
    BuildAdvertEnvelope(mode, term, out);
    piece.send = true;
    return piece;
  }
  if (cursor && cursor->advv != node.ADVV) *cursor = AdvertCursor{node.ADVV, 0};
  int start = cursor ? static_cast<int>(cursor->index) : 0;
  if (start >= kSourceSlots) {
    if (cursor) cursor->index = 0;
    return piece;
  }
  BuildAdvertEnvelope(mode, term, out);
  piece.start = piece.last = start;
  int examined = FillPiece(node, start, out, &piece);
  piece.send = piece.records > 0 || start == 0;
  if (cursor) {
    int next = NextUsedSlot(node, examined + 1);
    cursor->index = next < kSourceSlots ? static_cast<uint32_t>(next) : 0;
  }
  return piece;
}
