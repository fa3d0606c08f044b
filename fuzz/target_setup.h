// The start of every fuzz target that reaches sockets or the key store: a
// private network namespace (the target refuses to run without one), a
// scratch key store of its own (on tmpfs when there is one, removed at exit),
// and the standard output sent to /dev/null so trace lines run unseen.
// Fail prints the reason, removes the scratch store and aborts, so libFuzzer
// keeps the input.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/netns.h"

namespace fuzzcheck {

inline std::string& ScratchStore() {
  static std::string root;
  return root;
}

[[noreturn]] inline void Fail(const char* target, const std::string& why) {
  fprintf(stderr, "%s: %s\n", target, why.c_str());
  std::error_code ignored;
  if (!ScratchStore().empty()) std::filesystem::remove_all(ScratchStore(), ignored);
  abort();
}

inline void PrepareTarget(const char* target) {
  std::string error;
  if (!testnet::EnterPrivateNetwork(&error)) Fail(target, "no private network: " + error);
  char shm[] = "/dev/shm/tolvan-fuzz-XXXXXX";
  char tmp[] = "/tmp/tolvan-fuzz-XXXXXX";
  const char* root = mkdtemp(shm);
  if (root == nullptr) root = mkdtemp(tmp);
  if (root == nullptr) Fail(target, "no scratch folder for the key store");
  ScratchStore() = root;
  setenv("TOLVAN_KEYSTORE_ROOT", root, 1);
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchStore(), ignored);
  });
  if (freopen("/dev/null", "w", stdout) == nullptr) Fail(target, "stdout");
}

}  // namespace fuzzcheck
