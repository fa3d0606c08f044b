// tolvanmirror: lists the allocation mirror that tolvanadvd keeps in the key
// store, one line per mirrored slot: the slot, its key, the owner id as 16
// hex digits (0 when free), the expiry tick and how far off it lies from this
// machine's tick count now. Honours TOLVAN_KEYSTORE_ROOT like the daemon.
// Exits 0 when the mirror could be read (also when it is empty), 1 otherwise.
#include <errno.h>
#include <string.h>

#include <cstdint>
#include <cstdio>

#include "alloc/alloc_advert.h"
#include "platform/keystore.h"
#include "platform/tick.h"
#include "state/node_state.h"

namespace {

// Reads a little-endian number value of exactly `size` bytes; ENOENT when missing.
int ReadNumber(const char* key, const char* name, uint32_t want_type, uint32_t want_size,
               uint64_t* out) {
  uint8_t bytes[8] = {};
  uint32_t type = 0, size = 0;
  int err = keystore::ReadValue(key, name, &type, bytes, sizeof bytes, &size);
  if (err != 0) return err;
  if (type != want_type || size != want_size) return EINVAL;
  *out = 0;
  for (int i = static_cast<int>(size) - 1; i >= 0; --i) *out = *out << 8 | bytes[i];
  return 0;
}

// What the expiry means now: free, held with the time left, or lapsed.
void PrintState(uint64_t owner, uint32_t expire, uint32_t now) {
  int32_t left = static_cast<int32_t>(expire - now);
  if (owner == 0) {
    printf("  free\n");
  } else if (left >= 0) {
    printf("  held, %ld ms left\n", static_cast<long>(left));
  } else {
    printf("  held, lapsed %ld ms ago\n", -static_cast<long>(left));
  }
}

// Prints one slot's line; returns false when its values cannot be read.
bool ListSlot(int index, uint32_t now, int* listed) {
  char key[sizeof kSourceAllocationKey + 16];
  snprintf(key, sizeof key, "%s\\%04d", kSourceAllocationKey, index);
  uint64_t owner = 0, expire = 0;
  int err = ReadNumber(key, "SWID", keystore::REG_QWORD, 8, &owner);
  if (err == ENOENT) return true;
  // A missing expiry: the daemon is writing the slot's first values right now.
  if (err == 0) err = ReadNumber(key, "Expire", keystore::REG_DWORD, 4, &expire);
  if (err != 0 && err != ENOENT) {
    fprintf(stderr, "tolvanmirror: %s: %s\n", key, strerror(err));
    return false;
  }
  printf("S%03d  %04d  %08lX%08lX", index + 1, index, static_cast<unsigned long>(owner >> 32),
         static_cast<unsigned long>(owner & 0xFFFFFFFFu));
  if (err == ENOENT) {
    printf("           -  expiry not yet written\n");
  } else {
    printf("  %10lu", static_cast<unsigned long>(expire));
    PrintState(owner, static_cast<uint32_t>(expire), now);
  }
  ++*listed;
  return true;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    fprintf(stderr, "usage: tolvanmirror\n(lists %s; TOLVAN_KEYSTORE_ROOT moves the store)\n",
            kSourceAllocationKey);
    return 1;
  }
  uint32_t now = GetTickCount();
  printf("slot  key   owner             expire\n");
  int listed = 0;
  bool ok = true;
  for (int index = 0; index < kSourceSlots; ++index) ok = ListSlot(index, now, &listed) && ok;
  if (listed == 0) printf("(no slot mirrored)\n");
  return ok ? 0 : 1;
}
