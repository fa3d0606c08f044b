// Replays the decoder fuzz target's saved inputs (every input that ever broke
// it, and the seed corpus of real messages) through the fuzz target's check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/decode_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The regular files of `folder` below the source root, in name order.
std::vector<fs::path> FilesIn(const char* folder) {
  const char* root = getenv("TOLVAN_SOURCE_DIR");
  std::vector<fs::path> files;
  if (root == nullptr) return files;
  for (const auto& entry : fs::directory_iterator(fs::path(root) / folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegression, SavedCrashInputsHoldTheProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  for (const fs::path& file : FilesIn("fuzz/regressions/decode_fuzz")) {
    std::vector<uint8_t> bytes = ReadFile(file);
    EXPECT_EQ(CheckDecodeRoundTrip(bytes.data(), bytes.size()), "") << file;
  }
}

TEST(FuzzRegression, SeedCorpusIsWholeMessages) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  std::vector<fs::path> files = FilesIn("fuzz/corpus/decode_fuzz");
  EXPECT_FALSE(files.empty());
  for (const fs::path& file : files) {
    std::vector<uint8_t> bytes = ReadFile(file);
    CMsg2 m(bytes.data(), static_cast<uint32_t>(bytes.size()), 16);
    EXPECT_GT(m.GetFieldCount(), 0) << file;
    EXPECT_EQ(m.GetEncodedSize(), bytes.size()) << file;
    EXPECT_EQ(CheckDecodeRoundTrip(bytes.data(), bytes.size()), "") << file;
  }
}

// Messages cut off at every byte, and with a byte more: the decoder refuses
// them all, and the scanner must agree at every length.
TEST(FuzzRegression, EveryCutOfASeedHoldsTheProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  std::vector<fs::path> files = FilesIn("fuzz/corpus/decode_fuzz");
  for (size_t k = 0; k < files.size() && k < 8; ++k) {
    std::vector<uint8_t> bytes = ReadFile(files[k]);
    bytes.push_back(0);
    for (size_t length = 0; length <= bytes.size(); ++length) {
      EXPECT_EQ(CheckDecodeRoundTrip(bytes.data(), length), "") << files[k] << " cut at " << length;
    }
  }
}

}  // namespace
