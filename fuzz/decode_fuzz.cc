// Fuzz target of the message decoder: every input must satisfy
// CheckDecodeRoundTrip (decode, encode, decode again to the same bytes, copy
// and render within bounds); a violation aborts with its reason.
#include <cstdio>
#include <cstdlib>

#include "fuzz/decode_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = CheckDecodeRoundTrip(data, size);
  if (!why.empty()) {
    fprintf(stderr, "decode round trip broken: %s\n", why.c_str());
    abort();
  }
  return 0;
}
