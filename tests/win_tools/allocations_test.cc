// tolvanctl.exe allocations against the registry of the test's own Wine
// prefix: the listing and the JSON of the allocation mirror that the daemon
// writes through the Windows key store, the mirror missing before the first
// allocation, and a value of the wrong size named with its key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "alloc/alloc_mirror.h"
#include "platform/keystore.h"

namespace {

// The tool is built beside this test program: <build>\tests and <build>\tools.
std::string ToolPath() {
  // The C library's copy of the program's path (windows.h stays out: its
  // REG_* macros would clash with the key store's names).
  const char* self = _pgmptr;
  std::string path = self != nullptr ? self : "";
  path = path.substr(0, path.rfind('\\'));  // <build>\tests
  path = path.substr(0, path.rfind('\\'));  // <build>
  return path + "\\tools\\tolvanctl.exe";
}

// Runs tolvanctl.exe with `args`; its output (without the CR of text mode)
// and exit status.
std::string RunTool(const std::string& args, int* status) {
  std::string command = "\"\"" + ToolPath() + "\" " + args + " 2>&1\"";
  FILE* pipe = _popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  *status = pipe != nullptr ? _pclose(pipe) : -1;
  std::string text;
  for (char c : out)
    if (c != '\r') text += c;
  return text;
}

// A slot caught between the daemon's first two writes: SWID but no Expire.
void WriteOwnerOnly(int index, uint64_t owner) {
  keystore::Key* key = nullptr;
  char path[sizeof kSourceAllocationKey + 8];
  snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, index);
  ASSERT_EQ(keystore::CreateKey(path, true, &key), 0);
  ASSERT_EQ(keystore::SetValue(key, "SWID", keystore::REG_QWORD, &owner, 8), 0);
  keystore::CloseKey(key);
}

TEST(WinAllocations, ListsOwnerAndExpiryOfEveryMirroredSlot) {
  int status = 0;
  // Before the daemon's first allocation there is no mirror key: nothing to list.
  keystore::DeleteKeyTree(kSourceAllocationKey);
  std::string out = RunTool("allocations", &status);
  EXPECT_EQ(out, "slot  key   owner               expire\n(no slot mirrored)\n");
  EXPECT_EQ(status, 0);

  PublishAllocation(2, 0x0123456789ABCDEFull, 4000000000u);
  PublishAllocation(239, 0, 0);
  FlushAllocationMirror();
  WriteOwnerOnly(4, 7);
  out = RunTool("allocations", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("S003  0002  0x0123456789ABCDEF  4000000000  held"), std::string::npos) << out;
  EXPECT_NE(out.find("S240  0239  0x0000000000000000           0  free"), std::string::npos) << out;
  EXPECT_NE(out.find("S005  0004  0x0000000000000007           -  expiry not yet written"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("S001"), std::string::npos) << out;

  out = RunTool("allocations --json", &status);
  ASSERT_EQ(status, 0) << out;
  nlohmann::json j = nlohmann::json::parse(out);
  ASSERT_EQ(j["slots"].size(), 3u) << out;
  EXPECT_EQ(j["slots"][0]["key"], "0002");
  EXPECT_EQ(j["slots"][0]["owner"], "0x0123456789ABCDEF");
  EXPECT_EQ(j["slots"][0]["expire"], 4000000000u);
  EXPECT_EQ(j["slots"][1]["state"], "unwritten");
  EXPECT_EQ(j["slots"][2]["state"], "free");
}

TEST(WinAllocations, AValueOfTheWrongSizeFailsNamingTheKey) {
  keystore::Key* key = nullptr;
  std::string path = std::string(kSourceAllocationKey) + "\\0009";
  ASSERT_EQ(keystore::CreateKey(path.c_str(), true, &key), 0);
  uint32_t four = 4;
  ASSERT_EQ(keystore::SetValue(key, "SWID", keystore::REG_QWORD, &four, 4), 0);
  keystore::CloseKey(key);
  int status = 0;
  std::string out = RunTool("allocations", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("SourceAllocation\\0009: Invalid argument"), std::string::npos) << out;
}

}  // namespace
