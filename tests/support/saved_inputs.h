// The saved inputs of a fuzz target (its seed corpus, or the inputs that once
// broke it) as the replay tests read them: every regular file of a folder
// below the source root (TOLVAN_SOURCE_DIR), in name order. A missing folder
// gives no inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct SavedInput {
  std::string name;
  std::vector<uint8_t> bytes;
};

inline std::vector<SavedInput> SavedInputs(const char* folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  const char* root = getenv("TOLVAN_SOURCE_DIR");
  fs::path dir = fs::path(root != nullptr ? root : ".") / folder;
  if (fs::is_directory(dir)) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<SavedInput> inputs;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    inputs.push_back(
        {file.filename().string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  return inputs;
}

}  // namespace testsupport
