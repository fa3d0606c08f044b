// Fuzz target of the routing-daemon text: arbitrary bytes through the line
// buffer into the line parser, checked by fuzz/routing_line_check.h; a broken
// property aborts with its reason.
#include <cstdio>
#include <cstdlib>

#include "fuzz/routing_line_check.h"
#include "state/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The message dump prints every line; it runs too, but unseen.
  if (freopen("/dev/null", "w", stdout) == nullptr) abort();
  cfg_msgdump = 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = fuzzcheck::CheckRoutingText(data, size);
  if (!why.empty()) {
    fprintf(stderr, "routing_line_fuzz: %s\n", why.c_str());
    abort();
  }
  return 0;
}
