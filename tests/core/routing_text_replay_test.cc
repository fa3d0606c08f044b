// Replays the saved inputs of the routing-text fuzz target through its
// checks, and shows that the checks see a line that changes what it must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/routing_line_check.h"

namespace {

namespace fs = std::filesystem;

TEST(RoutingTextReplay, SeedsAndSavedCrashesHoldEveryProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  int replayed = 0;
  for (const char* folder :
       {"fuzz/corpus/routing_line_fuzz", "fuzz/regressions/routing_line_fuzz"}) {
    fs::path dir = fs::path(getenv("TOLVAN_SOURCE_DIR")) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
      EXPECT_EQ(fuzzcheck::CheckRoutingText(bytes.data(), bytes.size()), "") << entry.path();
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

TEST(RoutingTextReplay, PlainSourceNumbers) {
  struct Case {
    const char* text;
    int64_t number;
  };
  for (const Case& c :
       {Case{"3 PSNM:a", 3}, Case{"240", 240}, Case{"0x0F x", 15}, Case{"0", -1}, Case{"012", -1},
        Case{"-1", -1}, Case{"4294967297", 0x100000000}, Case{"12a", -1}, Case{"", -1}}) {
    EXPECT_EQ(fuzzcheck::PlainSourceNumber(c.text), c.number) << c.text;
  }
}

TEST(RoutingTextReplay, LineChecksCatchChangesOutsideTheLine) {
  NodeState before;
  fuzzcheck::MakeRoutingNode(before);
  NodeState after = before;
  after.slots[4].SHAB = 1;
  EXPECT_NE(fuzzcheck::CheckLine("SRC 241 SHAB:1", before, after, false, false, 0), "");
  EXPECT_NE(fuzzcheck::CheckLine("SRC 3 SHAB:1", before, after, false, false, 1), "");
  EXPECT_NE(fuzzcheck::CheckLine("BEGIN", before, after, false, false, 0), "");
  EXPECT_EQ(fuzzcheck::CheckLine("SRC 5 SHAB:1", before, after, false, false, 1), "");
  after = before;
  after.slots[0].SWID = 1;
  EXPECT_NE(fuzzcheck::CheckLine("SRC 1", before, after, false, false, 1), "");
}

}  // namespace
