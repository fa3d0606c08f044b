// The main of every test program: a private network namespace first, then
// every case starts from the process state of a fresh process, with the tick
// counter shifted close to its wrap, so that wrap faults show in ordinary runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/tick.h"
#include "tests/support/netns.h"
#include "tests/support/process_state.h"

namespace {

bool ListingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

// Every test process gets a key store of its own, so that nothing a test
// makes the daemon write reaches the machine's store; removed at exit.
std::string g_keystore_root;

void UsePrivateKeyStore() {
  if (getenv("TOLVAN_KEYSTORE_ROOT") != nullptr) return;
  g_keystore_root = "/tmp/tolvan-test-keystore-" + std::to_string(getpid());
  setenv("TOLVAN_KEYSTORE_ROOT", g_keystore_root.c_str(), 1);
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_keystore_root, ignored);
  });
}

// Tests never write to the machine's system log: records go to a socket path
// that does not exist unless a test points the daemon at a socket of its own.
void UsePrivateSystemLog() {
  setenv("TOLVAN_SYSLOG_SOCKET", "/nonexistent/tolvan-test-syslog", 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ListingOnly(argc, argv)) {
    std::string error;
    if (!testnet::EnterPrivateNetwork(&error)) {
      fprintf(stderr, "cannot make a private test network: %s\n", error.c_str());
      return 2;
    }
  }
  UsePrivateKeyStore();
  UsePrivateSystemLog();
  setenv("TOLVAN_SOURCE_DIR", TOLVAN_DEFAULT_SOURCE_DIR, 0);
  setenv("TOLVAN_BINARY_DIR", TOLVAN_DEFAULT_BINARY_DIR, 0);
  tick::UseOffset(kTestTickStart);
  testing::InitGoogleTest(&argc, argv);
  ResetProcessStateBeforeEachTest();
  return RUN_ALL_TESTS();
}
