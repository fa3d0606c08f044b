// The allocation mirror that tolvanadvd keeps in the local key store, read
// back for `tolvanctl allocations`: for every slot key written so far, the
// owner and the expiry tick, and what they mean against this machine's tick
// count now. Honours TOLVAN_KEYSTORE_ROOT like the daemon.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ctl {

struct MirrorSlot {
  int index = 0;  // key NNNN, the slot index from 0 (slot S<index + 1>)
  uint64_t owner = 0;
  bool expire_known = false;  // false: caught between the daemon's two writes
  uint32_t expire = 0;
};

// Reads every mirrored slot in index order. False (with what was readable in
// `slots`) when a key holds a value of the wrong type or size, or cannot be
// read; `error` then names the key.
bool ReadMirror(std::vector<MirrorSlot>* slots, std::string* error);

// "free", "held" or "lapsed" at tick `now`; "unwritten" without an expiry.
const char* MirrorState(const MirrorSlot& slot, uint32_t now);

// The listing: a header and one aligned line per slot.
void PrintMirror(FILE* out, const std::vector<MirrorSlot>& slots, uint32_t now);
// {"slots": [...]}, the documented JSON.
nlohmann::ordered_json MirrorJson(const std::vector<MirrorSlot>& slots, uint32_t now);

}  // namespace ctl
