// Fuzz target of the terminal advert handler as the network sees it: raw datagrams to the
// daemon's spy server (adverts, full-information requests and allocation
// requests heard on the advert port), through fuzz/net_harness.h; a broken property
// aborts with its reason.
#include "fuzz/net_harness.h"
#include "fuzz/target_setup.h"

namespace {

fuzzcheck::NetHarness* g_harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzcheck::PrepareTarget("advert_net_fuzz");
  dbg_adv = dbg_sac = dbg_spy = 1;
  g_harness = new fuzzcheck::NetHarness(/*spy=*/true);
  if (!g_harness->Start())
    fuzzcheck::Fail("advert_net_fuzz", "the daemon's endpoints did not open");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = g_harness->Run(data, size);
  if (!why.empty()) fuzzcheck::Fail("advert_net_fuzz", why);
  return 0;
}
