// The allocation mirror with its image of what was written; see alloc_mirror.h.
#include "alloc/alloc_mirror.h"

#include <cstdio>

#include "platform/keystore.h"
#include "state/node_state.h"

namespace {

// What one slot should show and what this process last wrote there.
struct SlotImage {
  bool noted = false;  // a note waits for the next flush
  uint64_t owner = 0;
  uint32_t expiry = 0;
  bool owner_known = false;  // `written_owner` is what the key store holds
  bool expiry_known = false;
  uint64_t written_owner = 0;
  uint32_t written_expiry = 0;
};

SlotImage g_image[kSourceSlots];
// Some slot has a note waiting: a flush with nothing noted (most passes of
// the loop) then costs no walk over the slots.
bool g_any_noted = false;
// Each slot's key stays open for the life of the process, so a flush costs
// only the writes of the values that changed.
keystore::Key* g_keys[kSourceSlots];
MirrorValueWriter g_writer = nullptr;

void CloseSlotKey(int index) {
  keystore::CloseKey(g_keys[index]);
  g_keys[index] = nullptr;
}

int OpenSlotKey(int index) {
  if (g_keys[index] != nullptr) return 0;
  char path[sizeof kSourceAllocationKey + 16];
  snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, index);
  return keystore::CreateKey(path, true, &g_keys[index]);
}

int WriteToKeyStore(int index, const char* name, uint32_t type, const void* data, uint32_t size) {
  int err = OpenSlotKey(index);
  return err != 0 ? err : keystore::SetValue(g_keys[index], name, type, data, size);
}

int WriteValue(int index, const char* name, uint32_t type, uint64_t value, uint32_t size) {
  uint8_t bytes[8];
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  MirrorValueWriter write = g_writer != nullptr ? g_writer : WriteToKeyStore;
  return write(index, name, type, bytes, size);
}

// Writes the slot's values that differ from the image; false when a write failed.
bool WriteChanged(int index, SlotImage& s) {
  bool ok = true;
  if (!s.owner_known || s.written_owner != s.owner) {
    s.owner_known = WriteValue(index, "SWID", keystore::REG_QWORD, s.owner, 8) == 0;
    s.written_owner = s.owner;
    ok = s.owner_known;
  }
  if (!s.expiry_known || s.written_expiry != s.expiry) {
    s.expiry_known = WriteValue(index, "Expire", keystore::REG_DWORD, s.expiry, 4) == 0;
    s.written_expiry = s.expiry;
    ok = ok && s.expiry_known;
  }
  return ok;
}

// After a failed write the key is opened anew (it may have been removed
// behind the daemon's back, taking its values along) and every value not
// written in this flush is written once more; what fails again waits for the
// slot's next flush.
void FlushSlot(int index, SlotImage& s) {
  s.noted = false;
  bool owner_due = !s.owner_known || s.written_owner != s.owner;
  bool expiry_due = !s.expiry_known || s.written_expiry != s.expiry;
  if (WriteChanged(index, s)) return;
  CloseSlotKey(index);
  s.owner_known = owner_due && s.owner_known;
  s.expiry_known = expiry_due && s.expiry_known;
  WriteChanged(index, s);
}

}  // namespace

void PublishAllocation(int index, uint64_t owner, uint32_t expiry) {
  if (index < 0 || index >= kSourceSlots) return;
  SlotImage& s = g_image[index];
  s.noted = true;
  g_any_noted = true;
  s.owner = owner;
  s.expiry = expiry;
}

void FlushAllocationMirror() {
  if (!g_any_noted) return;
  g_any_noted = false;
  for (int index = 0; index < kSourceSlots; ++index) {
    if (g_image[index].noted) FlushSlot(index, g_image[index]);
  }
}

void ResetAllocationMirror() {
  g_any_noted = false;
  for (int index = 0; index < kSourceSlots; ++index) {
    g_image[index] = SlotImage{};
    CloseSlotKey(index);
  }
}

void SetMirrorValueWriter(MirrorValueWriter writer) {
  g_writer = writer;
}
