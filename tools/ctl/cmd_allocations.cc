// tolvanctl allocations: the local key-store mirror of the daemon's allocations.
// It tells apart a store that is not there, one this user may not read, one
// without allocations, and keys that cannot be read.
#include <cstdio>

#include "platform/tick.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/mirror.h"

namespace ctl {

int RunAllocations(const AllocationsOptions& o) {
  std::vector<MirrorSlot> slots;
  std::vector<std::string> errors;
  std::string where;
  MirrorPlace place = LocateMirror(&where);
  bool ok = true;
  std::string problem = MirrorProblem(place, where);
  if (!problem.empty()) {
    errors.push_back(problem);
    ok = false;
  } else if (place == MirrorPlace::kPresent) {
    ok = ReadMirror(&slots, &errors);
  }
  uint32_t now = GetTickCount();
  if (o.json)
    printf("%s\n", MirrorJson(slots, now).dump(2).c_str());
  else if (ok || !slots.empty())
    PrintMirror(stdout, slots, now);
  for (const std::string& e : errors) fprintf(stderr, "tolvanctl: %s\n", e.c_str());
  return ok ? kExitOk : kExitRefused;
}

}  // namespace ctl
