// What must hold after each network-facing handler, whatever a peer sent:
// the full-information check names only the node's own sources, an
// allocation request changes slots only the way the allocation rules allow
// (never an owner for a shareable or backfeed slot, never one owner replaced
// by another) and mirrors every change, and the terminal table keeps one
// well-formed entry per terminal and reports exactly the changes it made.
// Each check returns an empty text when the property holds, else the fault.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/terminal_table.h"
#include "alloc/alloc_advert.h"
#include "alloc/allocation.h"
#include "platform/keystore.h"
#include "rudp/msg2.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace fuzzcheck {

inline std::string Slot(const char* what, int index) {
  return std::string(what) + " (slot index " + std::to_string(index) + ")";
}

// CheckAdvertRequest's answer against the message and the node.
inline std::string CheckFullInfoAnswer(CMsg2* msg, const NodeState& node, int answer) {
  bool request = msg->GetCode() == adv::READ && msg->HasField(adv::ADVD);
  if (!request) return answer == 0 ? "" : "a message that is no request was taken for one";
  bool names_source = msg->HasField(adv::PSID) || msg->HasField(adv::QIDE);
  if (answer == -1) return names_source ? "a request naming a source was taken for the node" : "";
  if (answer == 0) return "";
  if (!names_source) return "a request for the whole node named a source";
  for (const SourceSlot& slot : node.slots) {
    if (slot.PSID == static_cast<uint32_t>(answer)) return "";
  }
  return "the answer names a source the node lacks";
}

// Everything of the slot but its allocation is the same in both.
inline bool SameSource(const SourceSlot& a, const SourceSlot& b) {
  return a.PSID == b.PSID && a.SHAB == b.SHAB && a.FSID == b.FSID && a.FAST == b.FAST &&
         a.FASM == b.FASM && a.BSID == b.BSID && a.BAST == b.BAST && a.BASM == b.BASM &&
         a.LPID == b.LPID && a.STPL == b.STPL && memcmp(a.PSNM, b.PSNM, sizeof a.PSNM) == 0 &&
         memcmp(a.LABL, b.LABL, sizeof a.LABL) == 0;
}

// The node's own settings are the same in both.
inline bool SameSettings(const NodeState& a, const NodeState& b) {
  return a.INIP == b.INIP && a.UDPC == b.UDPC && a.HWID == b.HWID && a.ADIP == b.ADIP &&
         a.UDPA == b.UDPA && a.ADVV == b.ADVV && a.NUMS == b.NUMS &&
         memcmp(a.ATRN, b.ATRN, sizeof a.ATRN) == 0 && a.sac_adv_period == b.sac_adv_period;
}

// The mirror of one slot as another program reads it.
inline bool MirrorHolds(int index, uint64_t owner, uint32_t expiry) {
  char path[sizeof kSourceAllocationKey + 16];
  snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, index);
  uint8_t swid[8] = {}, expire[4] = {};
  uint32_t type = 0, size = 0;
  if (keystore::ReadValue(path, "SWID", &type, swid, sizeof swid, &size) != 0 || size != 8)
    return false;
  if (keystore::ReadValue(path, "Expire", &type, expire, sizeof expire, &size) != 0 || size != 4)
    return false;
  uint64_t read_owner = 0;
  uint32_t read_expiry = 0;
  for (int i = 7; i >= 0; --i) read_owner = read_owner << 8 | swid[i];
  for (int i = 3; i >= 0; --i) read_expiry = read_expiry << 8 | expire[i];
  return read_owner == owner && read_expiry == expiry;
}

// One slot before and after one allocation request decided at `now`. A
// request may hold several items for one slot, so a release and a new grant
// may both happen in it; without a release no owner gives way to another.
inline std::string CheckSlotChange(const SourceSlot& a, const SourceSlot& b, int index,
                                   uint32_t now, int reply, bool has_release) {
  if (!SameSource(a, b)) return Slot("a request changed more than the allocation", index);
  if (a.SWID == b.SWID && a.Expire == b.Expire) return "";
  if (IsBackfeed(a)) return Slot("a backfeed slot's allocation changed", index);
  if (b.SWID == 0) {
    if (reply != 1) return Slot("a release got no reply", index);
    if (!MirrorHolds(index, 0, 0)) return Slot("the mirror misses a release", index);
    return "";
  }
  if (a.SHAB != 0 && a.SWID != b.SWID) return Slot("a shareable slot got an owner", index);
  if (a.SWID != 0 && a.SWID != b.SWID && !has_release)
    return Slot("one owner was replaced by another", index);
  if (b.Expire != now + sac_alloc_timeout)
    return Slot("a grant does not run the time-out from now", index);
  if (a.SWID != b.SWID && reply != 1) return Slot("an allocation got no reply", index);
  if (!MirrorHolds(index, b.SWID, b.Expire)) return Slot("the mirror misses a grant", index);
  return "";
}

// Whether some source item of the request asks for a release (its BUSY reads 0).
inline bool HoldsRelease(const CMsg2& msg) {
  for (uint32_t i = 0; i < msg.GetFieldCount(); ++i) {
    CMsg2::FieldView item = msg.FieldAt(i);
    if (!adv::IsSourceId(item.id) || item.type != MSG || item.msg == nullptr) continue;
    for (uint32_t j = 0; j < item.msg->GetFieldCount(); ++j) {
      CMsg2::FieldView busy = item.msg->FieldAt(j);
      if (busy.id == FourCC("BUSY") && (busy.type != INT64 || busy.number == 0)) return true;
    }
  }
  return false;
}

inline bool IsAllocationKind(uint32_t code) {
  return code == FourCC("WRIN") || code == adv::READ || code == adv::NEST;
}

// HandleAllocationRequest turned `before` into `after` at `now`, answering `reply`.
inline std::string CheckAllocationRequest(CMsg2* msg, const NodeState& before,
                                          const NodeState& after, uint32_t now, int reply) {
  if (reply != 0 && reply != 1) return "the reply flag is neither 0 nor 1";
  if (!IsAllocationKind(msg->GetCode()) && reply != 0) return "a foreign message got a reply";
  if (!SameSettings(before, after)) return "a request changed the node's settings";
  bool has_release = HoldsRelease(*msg);
  for (int i = 0; i < kSourceSlots; ++i) {
    std::string why = CheckSlotChange(before.slots[i], after.slots[i], i, now, reply, has_release);
    if (!why.empty()) return why;
  }
  return "";
}

// ExpireAllocations turned `before` into `after` at `now`, returning `flags`.
inline std::string CheckExpiry(const NodeState& before, const NodeState& after, uint32_t now,
                               int flags) {
  bool ended = false, held = false;
  for (int i = 0; i < kSourceSlots; ++i) {
    const SourceSlot &a = before.slots[i], &b = after.slots[i];
    bool lapsed = static_cast<int32_t>(a.Expire - now) < 0;
    if (a.SWID == 0 && b.SWID != 0) return Slot("expiry made an owner", i);
    if (a.SWID != 0 && b.SWID == 0) {
      if (!lapsed) return Slot("an allocation ended before its time", i);
      if (!MirrorHolds(i, 0, 0)) return Slot("the mirror misses an expiry", i);
      ended = true;
    }
    if (a.SWID != 0 && b.SWID != 0 && lapsed) return Slot("a lapsed allocation was kept", i);
    if (b.SWID != 0) held = true;
  }
  int expected = (ended ? kAllocationEnded : 0) | (held ? kAllocationHeld : 0);
  return flags == expected ? "" : "the expiry flags are wrong";
}

// The pieces of one allocation reply: every eligible slot once, with its
// owner, at most 32 records a piece, and the request's reference.
inline std::string CheckAllocationReply(const std::vector<CMsg2>& pieces, const NodeState& node,
                                        uint64_t refi) {
  std::vector<int> seen(kSourceSlots, 0);
  for (const CMsg2& piece : pieces) {
    int records = 0;
    for (uint32_t i = 0; i < piece.GetFieldCount(); ++i) {
      CMsg2::FieldView field = piece.FieldAt(i);
      if (field.id == 0xFFFFFFFEu && field.number != refi) return "the reply lost the reference";
      if (!adv::IsSourceId(field.id)) continue;
      int index = static_cast<int>(((field.id >> 16) & 0xFF) - '0') * 100 +
                  static_cast<int>(((field.id >> 8) & 0xFF) - '0') * 10 +
                  static_cast<int>((field.id & 0xFF) - '0') - 1;
      if (index < 0 || index >= kSourceSlots) return "the reply names no slot";
      const SourceSlot& slot = node.slots[index];
      if (slot.PSID == 0 || IsBackfeed(slot))
        return Slot("the reply shows an ineligible slot", index);
      CMsg2 record(*field.msg);
      if (record.GetInt64(FourCC("BUSY")) != slot.SWID)
        return Slot("the reply shows a wrong owner", index);
      ++seen[index];
      ++records;
    }
    if (records == 0 || records > kAllocationRecordsPerMessage)
      return "a reply piece is out of size";
  }
  for (int i = 0; i < kSourceSlots; ++i) {
    const SourceSlot& slot = node.slots[i];
    bool eligible = slot.PSID != 0 && !IsBackfeed(slot);
    if (seen[i] != (eligible ? 1 : 0)) return Slot("the reply misses or repeats a slot", i);
  }
  return "";
}

// What the table holds of each terminal, without the time it was last heard.
struct TerminalShape {
  uint16_t hwid;
  uint32_t inip;
  uint32_t advv;
  uint16_t nums;
  std::string name;
  std::vector<uint32_t> ids;
  bool operator==(const TerminalShape&) const = default;
};

inline std::vector<TerminalShape> ShapeOf(const TerminalTable& table) {
  std::vector<TerminalShape> shape;
  for (const TerminalEntry* e = table.head; e; e = e->next) {
    TerminalShape s{e->HWID, e->INIP, e->ADVV, e->NUMS, std::string(e->name, strnlen(e->name, 33)),
                    {}};
    for (uint16_t i = 0; i < e->filled; ++i) s.ids.push_back(e->sources[i].id);
    shape.push_back(std::move(s));
  }
  return shape;
}

// One entry: names and source names terminated within their fields, room
// within the bound and no larger than the sources received call for, each id
// of the source form, once.
inline std::string CheckEntry(const TerminalEntry* e) {
  if (e->name[sizeof e->name - 1] != '\0') return "a terminal name is not terminated";
  if (e->NUMS > kMaxTerminalSources) return "an entry has more room than any terminal needs";
  if (e->filled > e->room || e->room > e->NUMS) return "an entry's room is out of bounds";
  if (e->room > 8 && e->room > 2 * e->filled) return "an entry has room for sources never heard";
  if (e->room > 0 && e->sources == nullptr) return "an entry's room is missing";
  for (uint16_t i = 0; i < e->filled; ++i) {
    const TerminalSource& s = e->sources[i];
    if (!adv::IsSourceId(s.id) || s.terminal != e) return "a source entry is malformed";
    if (s.PSNM[sizeof s.PSNM - 1] != '\0') return "a source name is not terminated";
    for (uint16_t j = 0; j < i; ++j) {
      if (e->sources[j].id == s.id) return "one source id is held twice";
    }
  }
  return "";
}

// The whole table: well-formed entries, one per terminal, at most `limit`.
inline std::string CheckTable(const TerminalTable& table, int limit) {
  int count = 0;
  for (const TerminalEntry* e = table.head; e; e = e->next) {
    std::string why = CheckEntry(e);
    if (!why.empty()) return why;
    if (FindTerminal(table, e->HWID, e->INIP) != e) return "a terminal has two entries";
    if (++count > limit) return "the table outgrew its bound";
  }
  // Each entry sits in the recency list of its kind, heard in order.
  int queued = 0;
  for (const TerminalRecency* list : {&table.unconfirmed, &table.confirmed}) {
    const TerminalEntry* newer = nullptr;
    for (const TerminalEntry* e = list->oldest; e; newer = e, e = e->newer) {
      if (e->older != newer) return "a recency list is broken";
      if (e->confirmed != (list == &table.confirmed))
        return "an entry is in the wrong recency list";
      if (newer && int32_t(e->last_heard - newer->last_heard) < 0)
        return "a recency list is out of order";
      if (++queued > count) return "a recency list holds more than the table";
    }
    if (list->newest != newer) return "a recency list has the wrong newest end";
  }
  if (queued != count) return "an entry is in no recency list";
  return "";
}

// How often `id` occurs in the message. Lookups start where the previous one
// hit, so with an id held twice what a reader sees depends on what it read
// before; the checks below that read the advert need each id at most once.
inline int Occurrences(const CMsg2& msg, uint32_t id) {
  int n = 0;
  for (uint32_t i = 0; i < msg.GetFieldCount(); ++i) n += msg.FieldAt(i).id == id;
  return n;
}

inline bool Unambiguous(const CMsg2& msg, std::initializer_list<uint32_t> ids) {
  for (uint32_t id : ids) {
    if (Occurrences(msg, id) > 1) return false;
  }
  return true;
}

// HandleTerminalAdvert turned `before` into `table` at `now`, returning
// `changed`, with `requests` full-information requests sent.
inline std::string CheckTerminalAdvert(CMessage* msg, const std::vector<TerminalShape>& before,
                                       const TerminalTable& table, uint32_t now, int changed,
                                       int requests, bool counted) {
  std::vector<TerminalShape> after = ShapeOf(table);
  if (changed != 0 && changed != 1) return "the change flag is neither 0 nor 1";
  if ((before != after) != (changed == 1)) return "the change flag does not match the table";
  if (requests < 0 || requests > 1) return "more than one request for one advert";
  if (requests == 1 && !counted) return "a request was sent without a counter";
  if (!Unambiguous(*msg, {adv::ADVT, adv::TERM, adv::PVER})) return "";
  uint8_t type = msg->GetInt8(adv::ADVT);
  CMsg2* term = msg->GetMsg(adv::TERM);
  bool advert = term != nullptr && (type == 1 || type == 2);
  if (!advert && changed != 0) return "a message that is no advert changed the table";
  if (requests == 1 && (!advert || type != 2)) return "a request was sent for no short advert";
  if (!advert || !Unambiguous(*term, {adv::HWID, adv::INIP, adv::ADVV})) return "";
  const TerminalEntry* entry =
      FindTerminal(table, term->GetInt16(adv::HWID), term->GetInt32(adv::INIP));
  if (type == 1 && entry == nullptr) return "a full advert left no entry";
  if (entry && entry->ADVV != term->GetInt32(adv::ADVV)) return "the entry holds another version";
  if (entry && entry->last_heard != now) return "the terminal heard was not renewed";
  if (type == 2 && entry == nullptr && counted && requests != 1)
    return "no request for an unknown version";
  return "";
}

// AgeTerminalTable at `now` returned `removed`.
inline std::string CheckAgeing(const TerminalTable& table, int count_before, uint32_t now,
                               int removed) {
  for (const TerminalEntry* e = table.head; e; e = e->next) {
    if (now - e->last_heard > kTerminalAgeLimitMs)
      return "a silent terminal outlived the age limit";
  }
  bool fewer = TerminalCount(table) < count_before;
  return fewer == (removed == 1) ? "" : "the ageing result does not match the table";
}

}  // namespace fuzzcheck
