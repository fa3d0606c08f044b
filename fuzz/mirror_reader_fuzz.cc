// Fuzz target of the allocation mirror reader: the key store's files laid
// out from the input and read back, checked by fuzz/mirror_reader_check.h;
// a broken property aborts with its reason.
#include "fuzz/mirror_reader_check.h"
#include "fuzz/target_setup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcheck::PrepareTarget("mirror_reader_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = mirrorcheck::CheckMirrorInput(data, size);
  if (!why.empty()) fuzzcheck::Fail("mirror_reader_fuzz", why);
  return 0;
}
