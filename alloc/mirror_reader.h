// Reading the allocation mirror back from the key store, as programs beside
// the daemon do (tolvanmirror, tests): the owner and expiry of a slot, and
// the listing with one line per mirrored slot. The mirror's files may be
// caught half written or be damaged; a value of the wrong type or size is an
// error of that slot, never a wrong number.
#pragma once

#include <cstdint>
#include <cstdio>

struct MirrorSlot {
  bool present = false;     // the slot's key has an owner value
  bool has_expire = false;  // ... and an expiry value (the second write)
  uint64_t owner = 0;
  uint32_t expire = 0;
};

// Reads slot `index` (0..239). 0 with `out` filled (present false when the
// slot was never mirrored), else an errno code: EINVAL for a value of the
// wrong type or size, or the read error.
int ReadMirrorSlot(int index, MirrorSlot* out);

// Prints the header and one line per mirrored slot to `out`, with the state
// of each against the tick count `now`; a slot that cannot be read gets a
// line on `err` instead. True when every slot could be read.
bool ListMirror(FILE* out, FILE* err, uint32_t now);
