// The allocation mirror that tolvanadvd keeps in the local key store, read
// back for `tolvanctl allocations`: for every slot key written so far, the
// owner and the expiry tick, and what they mean against this machine's tick
// count now. On Linux it honours TOLVAN_KEYSTORE_ROOT like the daemon; on
// Windows the mirror is the registry key of the same path.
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

// Where the mirror is, before anything is read: the store may be missing
// (no daemon has written to it since the machine started, or
// TOLVAN_KEYSTORE_ROOT points elsewhere), hold no mirror yet (no allocation
// since then), or be closed to this user.
enum class MirrorPlace {
  kPresent,   // the mirror's key can be read
  kNoStore,   // neither tree of the key store exists; `where` the volatile one
  kNoMirror,  // the store exists, the mirror's key does not
  kNoAccess,  // `where` is the first directory that this user may not enter or read
};
MirrorPlace LocateMirror(std::string* where);
// What a command tells the user about a place where the mirror cannot be
// read (kNoStore, kNoAccess); empty for the others. mirror_place.cc serves
// the key store of Linux, win/mirror_place.cc the registry of Windows.
std::string MirrorProblem(MirrorPlace place, const std::string& where);

// Reads every mirrored slot in index order. False (with what was readable in
// `slots`) when a key holds a value of the wrong type or size, or cannot be
// read; `errors` then names each such key with the reason, one a line.
bool ReadMirror(std::vector<MirrorSlot>* slots, std::vector<std::string>* errors);

// "free", "held" or "lapsed" at tick `now`; "unwritten" without an expiry.
const char* MirrorState(const MirrorSlot& slot, uint32_t now);

// The listing: a header and one aligned line per slot.
void PrintMirror(FILE* out, const std::vector<MirrorSlot>& slots, uint32_t now);
// {"slots": [...]}, the documented JSON.
nlohmann::ordered_json MirrorJson(const std::vector<MirrorSlot>& slots, uint32_t now);

}  // namespace ctl
