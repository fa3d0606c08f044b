// Writes the systemd unit of the service for an installed executable to
// standard output: the same text that `tolvanadvd -install` writes when run
// from that path, so that a package ships exactly that unit.
//
//   tolvan_unit EXECUTABLE_PATH
#include <stdio.h>

#include <string>

#include "platform/service_manager.h"
#include "state/identity.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    fprintf(stderr, "usage: tolvan_unit ABSOLUTE_EXECUTABLE_PATH\n");
    return 64;
  }
  std::string text = svcmgr::UnitFileText(SERVICE_NAME, DISPLAY_NAME, argv[1]);
  return fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0 ? 0 : 1;
}
