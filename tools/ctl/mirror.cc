// See mirror.h.
#include "tools/ctl/mirror.h"

#include <errno.h>
#include <string.h>

#include <cstdio>

#include "alloc/alloc_mirror.h"
#include "alloc/mirror_reader.h"
#include "state/node_state.h"
#include "tools/ctl/browse_output.h"

namespace ctl {

namespace {

int32_t Remaining(const MirrorSlot& slot, uint32_t now) {
  return static_cast<int32_t>(slot.expire - now);
}

}  // namespace

bool ReadMirror(std::vector<MirrorSlot>* slots, std::vector<std::string>* errors) {
  bool ok = true;
  for (int index = 0; index < kSourceSlots; ++index) {
    ::MirrorSlot read;
    int err = ReadMirrorSlot(index, &read);
    if (err != 0) {
      char key[sizeof kSourceAllocationKey + 16];
      snprintf(key, sizeof key, "%s\\%04d", kSourceAllocationKey, index);
      errors->push_back(std::string(key) + ": " + strerror(err));
      ok = false;
      continue;
    }
    if (!read.present) continue;
    MirrorSlot slot;
    slot.index = index;
    slot.owner = read.owner;
    slot.expire_known = read.has_expire;  // none yet: the daemon is writing the slot
    slot.expire = read.expire;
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
  fprintf(out, "slot  key   owner               expire\n");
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
