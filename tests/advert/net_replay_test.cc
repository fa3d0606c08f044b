// Replays the saved inputs of the two fuzz targets that feed raw datagrams to
// the daemon's servers (their seed corpus and every input that ever broke
// them) through the same harness and checks.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/net_harness.h"
#include "tests/support/saved_inputs.h"

namespace {

void Replay(fuzzcheck::NetHarness& harness, const std::string& target) {
  EXPECT_FALSE(testsupport::SavedInputs(("fuzz/corpus/" + target).c_str()).empty());
  for (const std::string& folder : {"fuzz/corpus/" + target, "fuzz/regressions/" + target}) {
    for (const auto& input : testsupport::SavedInputs(folder.c_str())) {
      EXPECT_EQ(harness.Run(input.bytes.data(), input.bytes.size()), "")
          << folder << "/" << input.name;
    }
  }
}

TEST(NetReplay, RequestServerInputsHoldEveryProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  fuzzcheck::NetHarness harness(false);
  ASSERT_TRUE(harness.Start());
  Replay(harness, "alloc_net_fuzz");
}

TEST(NetReplay, SpyServerInputsHoldEveryProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  {
    // A full advert of a peer goes through the spy server into the table.
    fuzzcheck::NetHarness harness(true);
    ASSERT_TRUE(harness.Start());
    for (const auto& input : testsupport::SavedInputs("fuzz/corpus/advert_net_fuzz")) {
      if (input.name != "full_advert") continue;
      ASSERT_EQ(harness.Run(input.bytes.data(), input.bytes.size()), "");
      EXPECT_NE(FindTerminal(g_schedule.terminals, 0x22, 0x7F000001), nullptr);
    }
  }
  fuzzcheck::NetHarness harness(true);
  ASSERT_TRUE(harness.Start());
  Replay(harness, "advert_net_fuzz");
}

}  // namespace
