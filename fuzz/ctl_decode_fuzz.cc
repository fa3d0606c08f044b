// Fuzz target of tolvanctl's decoders and browse model: a run of datagrams
// as heard on the advertisement group, checked by fuzz/ctl_decode_check.h; a
// broken property aborts with its reason.
#include <cstdio>
#include <cstdlib>

#include "fuzz/ctl_decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = ctlcheck::CheckCtlInput(data, size);
  if (!why.empty()) {
    fprintf(stderr, "ctl_decode_fuzz: %s\n", why.c_str());
    abort();
  }
  return 0;
}
