// Decides allocation requests slot by slot and ends lapsed allocations; see
// allocation.h. Trace lines (dbg_sac) name ids as 16 upper-case hex digits.
#include "alloc/allocation.h"

#include <cstdio>

#include "advert/advert_fields.h"
#include "alloc/alloc_mirror.h"
#include "platform/tick.h"
#include "rudp/msg2.h"
#include "rudp/msg_scan.h"
#include "state/log.h"
#include "state/settings.h"

namespace {

constexpr uint64_t kUpper48 = ~uint64_t{0xFFFF};

uint32_t g_changes = 0;  // see AllocationChanges

unsigned long Hi(uint64_t id) {
  return static_cast<unsigned long>(id >> 32);
}
unsigned long Lo(uint64_t id) {
  return static_cast<unsigned long>(id & 0xFFFFFFFFu);
}

// The first field with this id, if any.
bool FindField(const CMsg2& msg, uint32_t id, CMsg2::FieldView* out) {
  for (uint32_t i = 0; i < msg.GetFieldCount(); ++i) {
    CMsg2::FieldView field = msg.FieldAt(i);
    if (field.id == id) {
      *out = field;
      return true;
    }
  }
  return false;
}

// An integer field of the expected type, or 0 (absent or of another type).
uint64_t NumberOf(const CMsg2& msg, uint32_t id, uint8_t type) {
  CMsg2::FieldView field{};
  return FindField(msg, id, &field) && field.type == type ? field.number : 0;
}

// One WRIN item: by PSID (every slot carrying it) or by the item's slot number.
int DecideItem(NodeState& node, const CMsg2& item, int number, uint64_t requester) {
  uint64_t busy = NumberOf(item, adv::BUSY, INT64);
  CMsg2::FieldView psid_field{};
  if (!FindField(item, adv::PSID, &psid_field))
    return UpdateAllocation(node, number - 1, busy, requester);
  uint32_t psid = psid_field.type == INT32 ? static_cast<uint32_t>(psid_field.number) : 0;
  int reply = 0;
  for (int index = 0; index < kSourceSlots; ++index) {
    if (node.slots[index].PSID == psid) reply |= UpdateAllocation(node, index, busy, requester);
  }
  return reply;
}

// The expiry test compares signed 32-bit differences, which hold for half the
// counter's range: longer time-outs would end at once, so they are cut there.
constexpr uint32_t kLongestTimeout = 0x7FFFFFFFu;

// Grants or renews: the allocation runs sac_alloc_timeout from now.
void Hold(SourceSlot& slot, int index, uint64_t owner) {
  ++g_changes;
  slot.SWID = owner;
  slot.Expire =
      GetTickCount() + (sac_alloc_timeout < kLongestTimeout ? sac_alloc_timeout : kLongestTimeout);
  PublishAllocation(index, slot.SWID, slot.Expire);
}

// A release: granted when the requester's id matches the owner's in the upper
// 48 bits (a free slot to an id whose upper 48 bits are 0), refused otherwise.
// Either way the requester gets a reply.
int Release(SourceSlot& slot, int index, uint64_t requester) {
  if (((slot.SWID ^ requester) & kUpper48) == 0) {
    uint64_t former = slot.SWID;
    slot.SWID = 0;
    ++g_changes;
    PublishAllocation(index, 0, 0);
    if (dbg_sac)
      printf("%s S%03d released by %08lX%08lX\n", dbg_time(), index + 1, Hi(former), Lo(former));
  } else if (dbg_sac) {
    printf("%s S%03d %08lX%08lX tried to relese object allocated by %08lX%08lX\n", dbg_time(),
           index + 1, Hi(requester), Lo(requester), Hi(slot.SWID), Lo(slot.SWID));
  }
  return 1;
}

// An allocation under `busy`: refused for shareable slots and slots held by
// another owner (with a reply), granted on a free slot (with a reply), renewed
// for the same owner (all 64 bits; without a reply).
int Allocate(SourceSlot& slot, int index, uint64_t busy, uint64_t requester) {
  int n = index + 1;
  if (slot.SHAB != 0) {
    if (dbg_sac) {
      printf("%s S%03d %08lX%08lX tried to allocate shareable source\n", dbg_time(), n, Hi(busy),
             Lo(busy));
    }
    return 1;
  }
  if (slot.SWID == 0) {
    Hold(slot, index, busy);
    if (dbg_sac) printf("%s S%03d allocated by %08lX%08lX\n", dbg_time(), n, Hi(busy), Lo(busy));
    return 1;
  }
  if (slot.SWID == busy) {
    Hold(slot, index, busy);
    if (dbg_sac)
      printf("%s S%03d allocated by %08lX%08lX renewed\n", dbg_time(), n, Hi(busy), Lo(busy));
    return 0;
  }
  if (dbg_sac) {
    printf("%s S%03d %08lX%08lX tried to allocate object allocated by %08lX%08lX\n", dbg_time(), n,
           Hi(requester), Lo(requester), Hi(slot.SWID), Lo(slot.SWID));
  }
  return 1;
}

}  // namespace

bool IsBackfeed(const SourceSlot& slot) {
  uint32_t net = slot.FSID & 0xFFFF0000u;
  return net == 0xEFC10000u || net == 0xEFC30000u;
}

uint64_t RequestReference(CMsg2* msg) {
  return NumberOf(*msg, adv::REFI, INT64);
}

int HandleAllocationRequest(CMsg2* msg, NodeState& node) {
  uint32_t kind = msg->GetCode();
  // Read once: looked up per item it would cost a walk of the whole envelope
  // for every item of a large request.
  const uint64_t requester = RequestReference(msg);
  int reply = 0;
  for (uint32_t i = 0; i < msg->GetFieldCount(); ++i) {
    CMsg2::FieldView field = msg->FieldAt(i);
    int number = adv::SourceNumber(field.id);
    if (number < 0 || field.type != MSG || field.msg == nullptr) continue;
    if (kind == adv::NEST) kind = field.msg->GetCode();
    // Only READ and WRIN ask for anything: once the kind is settled as
    // neither (an advert, say), no later item can change that.
    if (kind != adv::READ && kind != adv::WRIN) {
      if (kind == adv::NEST) continue;
      return reply;
    }
    CMsg2::FieldView busy{};
    if (!FindField(*field.msg, adv::BUSY, &busy)) continue;
    if (kind == adv::READ) return 1;
    if (kind == adv::WRIN) reply |= DecideItem(node, *field.msg, number, requester);
  }
  return reply;
}

bool EncodedMayRequestAllocation(const uint8_t* data, uint32_t length) {
  EncodedMessage message(data, length);
  uint32_t kind = message.code();
  EncodedField field;
  // The kind settles as HandleAllocationRequest settles it: at the first
  // source item, from that item's code when the envelope is a NEST.
  while (message.Next(&field)) {
    if (adv::SourceNumber(field.id) < 0 || field.type != MSG) continue;
    if (kind == adv::NEST) kind = EncodedCode(field.data, field.size);
    if (kind == adv::READ || kind == adv::WRIN) return true;
    if (kind != adv::NEST) return false;
  }
  return !message.valid();
}

int UpdateAllocation(NodeState& node, int index, uint64_t busy, uint64_t requester) {
  if (index < 0 || index >= kSourceSlots) return 0;
  SourceSlot& slot = node.slots[index];
  if (IsBackfeed(slot)) {
    uint64_t who = busy != 0 ? busy : requester;
    if (dbg_sac) {
      printf("%s S%03d %08lX%08lX tried to allocate backfeed\n", dbg_time(), index + 1, Hi(who),
             Lo(who));
    }
    return 0;
  }
  return busy == 0 ? Release(slot, index, requester) : Allocate(slot, index, busy, requester);
}

int ExpireAllocations(NodeState& node) {
  uint32_t now = GetTickCount();
  int flags = 0;
  for (int index = 0; index < kSourceSlots; ++index) {
    SourceSlot& slot = node.slots[index];
    if (slot.SWID == 0) continue;
    if (static_cast<int32_t>(slot.Expire - now) < 0) {
      uint64_t former = slot.SWID;
      slot.SWID = 0;
      ++g_changes;
      PublishAllocation(index, 0, 0);
      flags |= kAllocationEnded;
      if (dbg_sac) {
        printf("%s S%03d allocated by %08lX%08lX timed out\n", dbg_time(), index + 1, Hi(former),
               Lo(former));
      }
    } else {
      flags |= kAllocationHeld;
    }
  }
  return flags;
}

uint32_t AllocationChanges() {
  return g_changes;
}
