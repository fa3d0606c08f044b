// Reads the allocation mirror back from the key store; see mirror_reader.h.
#include "alloc/mirror_reader.h"

#include <errno.h>
#include <string.h>

#include "alloc/alloc_advert.h"
#include "platform/keystore.h"
#include "state/node_state.h"

namespace {

// Reads a little-endian number value of exactly `size` bytes; ENOENT when missing.
int ReadNumber(const char* key, const char* name, uint32_t want_type, uint32_t want_size,
               uint64_t* out) {
  uint8_t bytes[9] = {};  // one spare byte, so a longer value shows as too long
  uint32_t type = 0, size = 0;
  int err = keystore::ReadValue(key, name, &type, bytes, sizeof bytes, &size);
  if (err != 0) return err;
  if (type != want_type || size != want_size) return EINVAL;
  *out = 0;
  for (int i = static_cast<int>(size) - 1; i >= 0; --i) *out = *out << 8 | bytes[i];
  return 0;
}

// What the expiry means now: free, held with the time left, or lapsed.
void PrintState(FILE* out, uint64_t owner, uint32_t expire, uint32_t now) {
  int32_t left = static_cast<int32_t>(expire - now);
  if (owner == 0) {
    fprintf(out, "  free\n");
  } else if (left >= 0) {
    fprintf(out, "  held, %ld ms left\n", static_cast<long>(left));
  } else {
    fprintf(out, "  held, lapsed %ld ms ago\n", -static_cast<long>(left));
  }
}

void SlotKey(int index, char* key, size_t size) {
  snprintf(key, size, "%s\\%04d", kSourceAllocationKey, index);
}

}  // namespace

int ReadMirrorSlot(int index, MirrorSlot* out) {
  *out = MirrorSlot{};
  char key[sizeof kSourceAllocationKey + 16];
  SlotKey(index, key, sizeof key);
  int err = ReadNumber(key, "SWID", keystore::REG_QWORD, 8, &out->owner);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  out->present = true;
  uint64_t expire = 0;
  err = ReadNumber(key, "Expire", keystore::REG_DWORD, 4, &expire);
  // A missing expiry: the daemon is writing the slot's first values right now.
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  out->has_expire = true;
  out->expire = static_cast<uint32_t>(expire);
  return 0;
}

bool ListMirror(FILE* out, FILE* err, uint32_t now) {
  fprintf(out, "slot  key   owner             expire\n");
  int listed = 0;
  bool ok = true;
  for (int index = 0; index < kSourceSlots; ++index) {
    MirrorSlot slot;
    int code = ReadMirrorSlot(index, &slot);
    if (code != 0) {
      fprintf(err, "tolvanmirror: %s\\%04d: %s\n", kSourceAllocationKey, index, strerror(code));
      ok = false;
      continue;
    }
    if (!slot.present) continue;
    fprintf(out, "S%03d  %04d  %08lX%08lX", index + 1, index,
            static_cast<unsigned long>(slot.owner >> 32),
            static_cast<unsigned long>(slot.owner & 0xFFFFFFFFu));
    if (!slot.has_expire) {
      fprintf(out, "           -  expiry not yet written\n");
    } else {
      fprintf(out, "  %10lu", static_cast<unsigned long>(slot.expire));
      PrintState(out, slot.owner, slot.expire, now);
    }
    ++listed;
  }
  if (listed == 0) fprintf(out, "(no slot mirrored)\n");
  return ok;
}
