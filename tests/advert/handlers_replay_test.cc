// Replays the saved inputs of the handler fuzz target (its seed corpus and
// every input that ever broke it) through the same harness and checks, and
// shows that the checks see the faults they are there for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/handlers_harness.h"
#include "tests/support/saved_inputs.h"

namespace {

namespace fs = std::filesystem;

using testsupport::SavedInputs;

TEST(HandlersReplay, SeedsAndSavedCrashesHoldEveryProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  fuzzcheck::HandlersHarness harness;
  ASSERT_TRUE(harness.Start());
  std::vector<testsupport::SavedInput> seeds = SavedInputs("fuzz/corpus/handlers_fuzz");
  ASSERT_FALSE(seeds.empty());
  for (const char* folder : {"fuzz/corpus/handlers_fuzz", "fuzz/regressions/handlers_fuzz"}) {
    int n = 0;
    for (const auto& input : SavedInputs(folder)) {
      EXPECT_EQ(harness.Run(input.bytes.data(), input.bytes.size()), "") << folder << " #" << n++;
    }
  }
  // The seeds are real adverts: the last one leaves its terminal unknown
  // (a short advert of a new version), the first full one entered it.
  EXPECT_EQ(FindTerminal(harness.table(), 0x22, 0x7F000001), nullptr);
  SetAllocationAdvertSender(nullptr);
}

TEST(HandlersReplay, FullAdvertSeedEntersThePeerWithItsSources) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  fuzzcheck::HandlersHarness harness;
  ASSERT_TRUE(harness.Start());
  std::ifstream in(fs::path(getenv("TOLVAN_SOURCE_DIR")) / "fuzz/corpus/handlers_fuzz/full_advert",
                   std::ios::binary);
  std::vector<uint8_t> input(std::istreambuf_iterator<char>(in), {});
  ASSERT_EQ(harness.Run(input.data(), input.size()), "");
  const TerminalEntry* peer = FindTerminal(harness.table(), 0x22, 0x7F000001);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->NUMS, 3);
  EXPECT_EQ(peer->sources[2].PSID, 0x203u);
  SetAllocationAdvertSender(nullptr);
}

TEST(HandlersReplay, SlotChecksCatchForbiddenTransitions) {
  SourceSlot plain{};
  plain.PSID = 0x101;
  plain.FSID = 0xEFC00101;
  SourceSlot shareable = plain;
  shareable.SHAB = 1;
  SourceSlot backfeed = plain;
  backfeed.FSID = 0xEFC10101;
  SourceSlot held = plain;
  held.SWID = 0x1111000000000001ull;
  held.Expire = 5;
  auto owned = [](SourceSlot slot, uint64_t owner, uint32_t expire) {
    slot.SWID = owner;
    slot.Expire = expire;
    return slot;
  };
  const uint32_t now = 1000;
  const uint32_t until = now + sac_alloc_timeout;
  struct Case {
    const char* name;
    SourceSlot before, after;
    bool has_release;
    const char* fault;
  };
  const Case cases[] = {
      {"shareable gets owner", shareable, owned(shareable, 7, until), false, "shareable"},
      {"backfeed gets owner", backfeed, owned(backfeed, 7, until), false, "backfeed"},
      {"owner replaced", held, owned(held, 9, until), false, "replaced"},
      {"grant with stale expiry", plain, owned(plain, 7, until + 1), false, "time-out"},
      {"owner replaced after release", held, owned(held, 9, until), true, "mirror"},
  };
  for (const Case& c : cases) {
    std::string why = fuzzcheck::CheckSlotChange(c.before, c.after, 0, now, 1, c.has_release);
    EXPECT_NE(why.find(c.fault), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
