// See mirror.h.
#include "tools/ctl/mirror.h"

#include <errno.h>
#include <string.h>

#include <cstdio>

#include "alloc/alloc_mirror.h"
#include "platform/keystore.h"
#include "state/node_state.h"
#include "tools/ctl/browse_output.h"

namespace ctl {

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

int32_t Remaining(const MirrorSlot& slot, uint32_t now) {
  return static_cast<int32_t>(slot.expire - now);
}

}  // namespace

bool ReadMirror(std::vector<MirrorSlot>* slots, std::string* error) {
  bool ok = true;
  for (int index = 0; index < kSourceSlots; ++index) {
    char key[sizeof kSourceAllocationKey + 16];
    snprintf(key, sizeof key, "%s\\%04d", kSourceAllocationKey, index);
    MirrorSlot slot;
    slot.index = index;
    int err = ReadNumber(key, "SWID", keystore::REG_QWORD, 8, &slot.owner);
    if (err == ENOENT) continue;
    uint64_t expire = 0;
    // A missing expiry: the daemon is writing the slot's first values right now.
    if (err == 0) err = ReadNumber(key, "Expire", keystore::REG_DWORD, 4, &expire);
    if (err != 0 && err != ENOENT) {
      *error = std::string(key) + ": " + strerror(err);
      ok = false;
      continue;
    }
    slot.expire_known = err == 0;
    slot.expire = static_cast<uint32_t>(expire);
    slots->push_back(slot);
  }
  return ok;
}

const char* MirrorState(const MirrorSlot& slot, uint32_t now) {
  if (!slot.expire_known) return "unwritten";
  if (slot.owner == 0) return "free";
  return Remaining(slot, now) >= 0 ? "held" : "lapsed";
}

void PrintMirror(FILE* out, const std::vector<MirrorSlot>& slots, uint32_t now) {
  fprintf(out, "slot  key   owner             expire\n");
  for (const MirrorSlot& s : slots) {
    fprintf(out, "S%03d  %04d  %s", s.index + 1, s.index, OwnerText(s.owner).c_str());
    int32_t left = Remaining(s, now);
    if (!s.expire_known)
      fprintf(out, "           -  expiry not yet written\n");
    else if (s.owner == 0)
      fprintf(out, "  %10lu  free\n", static_cast<unsigned long>(s.expire));
    else if (left >= 0)
      fprintf(out, "  %10lu  held, %ld ms left\n", static_cast<unsigned long>(s.expire),
              static_cast<long>(left));
    else
      fprintf(out, "  %10lu  held, lapsed %ld ms ago\n", static_cast<unsigned long>(s.expire),
              -static_cast<long>(left));
  }
  if (slots.empty()) fprintf(out, "(no slot mirrored)\n");
}

nlohmann::ordered_json MirrorJson(const std::vector<MirrorSlot>& slots, uint32_t now) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MirrorSlot& s : slots) {
    char key[8];
    snprintf(key, sizeof key, "%04d", s.index);
    nlohmann::ordered_json j = {{"slot", s.index + 1},         {"key", key},
                                {"owner", OwnerText(s.owner)}, {"busy", s.owner != 0},
                                {"expire", nullptr},           {"remaining_ms", nullptr},
                                {"state", MirrorState(s, now)}};
    if (s.expire_known) {
      j["expire"] = s.expire;
      j["remaining_ms"] = Remaining(s, now);
    }
    list.push_back(j);
  }
  return {{"slots", list}};
}

}  // namespace ctl
