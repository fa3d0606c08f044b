// tolvanctl allocations: the local key-store mirror of the daemon's allocations.
#include <cstdio>

#include "platform/tick.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/mirror.h"

namespace ctl {

int RunAllocations(const AllocationsOptions& o) {
  std::vector<MirrorSlot> slots;
  std::string error;
  bool ok = ReadMirror(&slots, &error);
  uint32_t now = GetTickCount();
  if (o.json)
    printf("%s\n", MirrorJson(slots, now).dump(2).c_str());
  else
    PrintMirror(stdout, slots, now);
  if (!ok) fprintf(stderr, "tolvanctl: %s\n", error.c_str());
  return ok ? kExitOk : kExitRefused;
}

}  // namespace ctl
