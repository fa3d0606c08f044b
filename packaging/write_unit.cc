// Writes the systemd unit of the service for an installed executable to
// standard output: the same text that `tolvanadvd -install` writes when run
// from that path, so that a package ships exactly that unit. With --sysusers
// it writes instead the sysusers.d line of the service's system user, the one
// that `tolvanadvd -install` applies.
//
//   tolvan_unit EXECUTABLE_PATH
//   tolvan_unit --sysusers
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/service_manager.h"
#include "state/identity.h"

int main(int argc, char** argv) {
  std::string text;
  if (argc == 2 && strcmp(argv[1], "--sysusers") == 0) {
    text = svcmgr::SysusersText(SERVICE_NAME, DISPLAY_NAME);
  } else if (argc == 2 && argv[1][0] == '/') {
    text = svcmgr::UnitFileText(SERVICE_NAME, DISPLAY_NAME, argv[1]);
  } else {
    fprintf(stderr, "usage: tolvan_unit ABSOLUTE_EXECUTABLE_PATH | --sysusers\n");
    return 64;
  }
  return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0 ? 0 : 1;
}
