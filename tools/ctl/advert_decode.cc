// Packet and advertisement decoding for tolvanctl; see advert_decode.h.
#include "tools/ctl/advert_decode.h"

#include <cstring>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "rudp/byte_order.h"
#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"

namespace ctl {

namespace {

// An integer field of one of the given integer types; false when absent or
// of another type.
bool IntField(CMsg2& msg, uint32_t id, uint64_t* out) {
  uint8_t type = msg.GetType(id);
  if (type != INT8 && type != INT16 && type != INT32 && type != INT64) return false;
  *out = type == INT64 ? msg.GetInt64(id) : msg.GetInt(id);
  return true;
}

uint32_t Int32Of(CMsg2& msg, uint32_t id) {
  uint64_t value = 0;
  return IntField(msg, id, &value) ? static_cast<uint32_t>(value) : 0;
}

// A BYTES field as text: up to its first zero byte, at most `max` bytes.
bool TextField(CMsg2& msg, uint32_t id, size_t max, std::string* out) {
  if (msg.GetType(id) != BYTES) return false;
  const uint8_t* bytes = msg.GetBytes(id);
  size_t length = msg.GetLength(id) < max ? msg.GetLength(id) : max;
  if (bytes == nullptr) length = 0;
  size_t end = 0;
  while (end < length && bytes[end] != 0) ++end;
  out->assign(reinterpret_cast<const char*>(bytes), end);
  return true;
}

void ReadTerminal(CMsg2& term, AdvertInfo* out) {
  uint64_t value = 0;
  if ((out->has_advv = IntField(term, adv::ADVV, &value))) out->advv = static_cast<uint32_t>(value);
  out->hwid = static_cast<uint16_t>(Int32Of(term, adv::HWID));
  if ((out->has_inip = IntField(term, adv::INIP, &value))) out->inip = static_cast<uint32_t>(value);
  if ((out->has_udpc = IntField(term, adv::UDPC, &value))) out->udpc = static_cast<uint16_t>(value);
  if ((out->has_nums = IntField(term, adv::NUMS, &value))) out->nums = static_cast<uint16_t>(value);
  out->has_name = TextField(term, adv::ATRN, 32, &out->name);
}

SourceInfo ReadSource(CMsg2& record, int slot) {
  SourceInfo s;
  s.slot = slot;
  s.psid = Int32Of(record, adv::PSID);
  s.shab = Int32Of(record, adv::SHAB);
  s.fsid = Int32Of(record, adv::FSID);
  s.fast = Int32Of(record, adv::FAST);
  s.fasm = Int32Of(record, adv::FASM);
  s.bsid = Int32Of(record, adv::BSID);
  s.bast = Int32Of(record, adv::BAST);
  s.basm = Int32Of(record, adv::BASM);
  s.lpid = Int32Of(record, adv::LPID);
  s.stpl = Int32Of(record, adv::STPL);
  TextField(record, adv::PSNM, 16, &s.name);
  TextField(record, adv::LABL, 10, &s.label);
  return s;
}

AllocationInfo ReadAllocation(CMsg2& record, int slot) {
  AllocationInfo a;
  a.slot = slot;
  a.psid = Int32Of(record, adv::PSID);
  uint64_t owner = 0;
  if (record.GetType(adv::BUSY) == INT64) owner = record.GetInt64(adv::BUSY);
  a.owner = owner;
  return a;
}

}  // namespace

PacketInfo DecodePacket(const uint8_t* data, uint32_t length, CMessage* msg) {
  PacketInfo info;
  msg->Clear();
  msg->SetCode(0);
  if (data == nullptr || length < RUDP_ACK_SIZE) return info;
  info.layer = data[0];
  info.packet_kind = data[1];
  info.version = data[2];
  info.id = GetBE32(data + 4);
  if (data[3] != RUDP_MARK) {
    info.kind = PacketKind::kForeign;
    return info;
  }
  if (length == RUDP_ACK_SIZE && (data[1] == RUDP_ACK || data[1] == RUDP_NAK)) {
    info.kind = PacketKind::kAck;
    return info;
  }
  if (length < RUDP_HEADER_SIZE) return info;
  info.payload = length - RUDP_HEADER_SIZE;
  if (info.layer < 3) {
    info.kind = PacketKind::kForeign;
    return info;
  }
  if (msg->Decode(data + RUDP_HEADER_SIZE, info.payload) != info.payload) {
    msg->Clear();
    info.kind = PacketKind::kUndecodable;
    return info;
  }
  msg->SetKind(info.packet_kind);
  msg->SetReliable(info.packet_kind != RUDP_DGRM);
  info.kind = PacketKind::kMessage;
  return info;
}

bool DecodeAdvert(CMsg2& msg, AdvertInfo* out) {
  *out = AdvertInfo{};
  if (msg.GetCode() != adv::NEST || msg.GetType(adv::TERM) != MSG) return false;
  out->type = msg.GetType(adv::ADVT) == INT8 ? msg.GetInt8(adv::ADVT) : 0;
  if (out->type < kAdvertFull || out->type > kAdvertAllocReply) return false;
  out->pver = Int32Of(msg, adv::PVER);
  CMsg2* term = msg.GetMsg(adv::TERM);
  if (term == nullptr) return false;
  ReadTerminal(*term, out);
  uint64_t refi = 0;
  if (msg.GetType(adv::REFI) == INT64) {
    refi = msg.GetInt64(adv::REFI);
    out->has_refi = true;
  }
  out->refi = refi;
  for (uint32_t i = 0; i < msg.GetFieldCount(); ++i) {
    CMsg2::FieldView field = msg.FieldAt(i);
    int slot = adv::SourceNumber(field.id);
    if (slot < 1 || slot > 240 || field.type != MSG || field.msg == nullptr) continue;
    CMsg2 record(*field.msg);  // the getters need a mutable container
    if (out->type == kAdvertFull) out->sources.push_back(ReadSource(record, slot));
    if (out->type >= kAdvertAllocPeriodic) out->allocations.push_back(ReadAllocation(record, slot));
  }
  return true;
}

}  // namespace ctl
