// Fuzz target of the handlers of received messages: the full-information
// check, the allocation service and the terminal table, fed frame by frame
// by fuzz/handlers_harness.h; a broken property aborts with its reason.
//
// Full-information requests go to whatever address a peer claims, so the
// target first moves into a private network namespace and refuses to run
// without one; the key-store mirror goes to a scratch folder of its own.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/handlers_harness.h"
#include "tests/support/netns.h"

namespace {

fuzzcheck::HandlersHarness* g_harness = nullptr;
std::string g_keystore_root;

void Fail(const std::string& why) {
  fprintf(stderr, "handlers_fuzz: %s\n", why.c_str());
  std::error_code ignored;
  if (!g_keystore_root.empty()) std::filesystem::remove_all(g_keystore_root, ignored);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  if (!testnet::EnterPrivateNetwork(&error)) Fail("no private network: " + error);
  // On tmpfs when there is one: every allocation change writes the mirror.
  char shm[] = "/dev/shm/handlers-fuzz-XXXXXX";
  char tmp[] = "/tmp/handlers-fuzz-XXXXXX";
  const char* root = mkdtemp(shm);
  if (root == nullptr) root = mkdtemp(tmp);
  if (root == nullptr) Fail("no scratch folder for the key store");
  g_keystore_root = root;
  setenv("TOLVAN_KEYSTORE_ROOT", root, 1);
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_keystore_root, ignored);
  });
  // The trace lines run too (their formats read peer text), but unseen.
  if (freopen("/dev/null", "w", stdout) == nullptr) Fail("stdout");
  dbg_adv = dbg_sac = dbg_spy = 1;
  g_harness = new fuzzcheck::HandlersHarness;
  if (!g_harness->Start()) Fail("no client socket");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why = g_harness->Run(data, size);
  if (!why.empty()) Fail(why);
  return 0;
}
