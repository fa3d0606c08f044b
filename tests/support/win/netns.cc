// The private test network on Windows: the test program runs under Wine
// through scripts/wine-run.sh, which made a network namespace, a Wine prefix
// and a wineserver of their own for it. Outside that (on a real Windows, or
// Wine by hand) a test would reach a real network, so it refuses to run.
#include "tests/support/netns.h"

#include <stdlib.h>
#include <string.h>
#include <winsock2.h>

namespace testnet {

bool EnterPrivateNetwork(std::string* error) {
  const char* harness = getenv("TOLVAN_WINE_PRIVATE");
  if (harness == nullptr || strcmp(harness, "1") != 0) {
    *error =
        "not inside scripts/wine-run.sh's private namespace (run it through ctest or wine-run.sh)";
    return false;
  }
  // Windows Sockets for the helpers that use them before the daemon does.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0) {
    *error = "WSAStartup failed";
    return false;
  }
  return true;
}

}  // namespace testnet
