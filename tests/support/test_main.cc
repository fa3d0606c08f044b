// The main of every test program: a private network namespace first, then the
// tick counter shifted close to its wrap, so that wrap faults show in ordinary runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tick.h"
#include "tests/support/netns.h"

namespace {

bool ListingOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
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
  tick::UseOffset(0xFFFFFFFFu - 300000u + 1u);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
