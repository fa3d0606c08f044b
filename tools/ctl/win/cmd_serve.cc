// tolvanctl serve on Windows: not built. Its web server library comes as a
// header of declarations with a Linux shared library, and no form of it
// builds for Windows here; the command says so instead of serving.
#include <cstdio>

#include "tools/ctl/commands.h"

namespace ctl {

int RunServe(const ServeOptions&) {
  fprintf(stderr,
          "tolvanctl: serve is not part of the Windows build of tolvanctl; run it on a Linux "
          "machine of the audio network\n");
  return kExitRefused;
}

}  // namespace ctl
