// Fuzz target of the handlers of received messages: the full-information
// check, the allocation service and the terminal table, fed frame by frame
// by fuzz/handlers_harness.h; a broken property aborts with its reason.
//
// Full-information requests go to whatever address a peer claims, so the
// target first moves into a private network namespace and refuses to run
// without one; the key-store mirror goes to a scratch folder of its own.
#include "fuzz/handlers_harness.h"
#include "fuzz/target_setup.h"

namespace {

fuzzcheck::HandlersHarness* g_harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcheck::PrepareTarget("handlers_fuzz");
  // The trace lines run too (their formats read peer text), but unseen.
  dbg_adv = dbg_sac = dbg_spy = 1;
  g_harness = new fuzzcheck::HandlersHarness;
  if (!g_harness->Start()) fuzzcheck::Fail("handlers_fuzz", "no client socket");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = g_harness->Run(data, size);
  if (!why.empty()) fuzzcheck::Fail("handlers_fuzz", why);
  return 0;
}
