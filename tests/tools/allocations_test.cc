// tolvanctl allocations run against the test's own key store: the listing
// and the JSON of the allocation mirror that the daemon writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "alloc/alloc_mirror.h"
#include "platform/keystore.h"

namespace {

// The tool is built beside this test program: <build>/tests and <build>/tools.
std::string ToolPath() {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.rfind('/')) + "/../tools/tolvanctl";
}

// Runs tolvanctl with `args` on this process's key store; output and status.
std::string RunTool(const std::string& args, int* status) {
  std::string command = ToolPath() + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  *status = pipe != nullptr ? pclose(pipe) : -1;
  return out;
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

TEST(Allocations, ListsOwnerAndExpiryOfEveryMirroredSlot) {
  int status = 0;
  // No store at all, then a store (another key in it) without allocations.
  std::string out = RunTool("allocations", &status);
  EXPECT_NE(out.find("no key store at "), std::string::npos) << out;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  keystore::Key* other = nullptr;
  ASSERT_EQ(keystore::CreateKey("System\\Other", true, &other), 0);
  keystore::CloseKey(other);
  out = RunTool("allocations", &status);
  EXPECT_NE(out.find("(no slot mirrored)"), std::string::npos) << out;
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
}

TEST(Allocations, JsonGivesEverySlotWithTheDocumentedFields) {
  PublishAllocation(2, 0x0123456789ABCDEFull, 4000000000u);
  PublishAllocation(239, 0, 0);
  FlushAllocationMirror();
  WriteOwnerOnly(4, 7);
  int status = 0;
  std::string out = RunTool("allocations --json", &status);
  ASSERT_EQ(status, 0) << out;
  nlohmann::json j = nlohmann::json::parse(out);
  ASSERT_EQ(j["slots"].size(), 3u) << out;
  const nlohmann::json& held = j["slots"][0];
  EXPECT_EQ(held["slot"], 3);
  EXPECT_EQ(held["key"], "0002");
  EXPECT_EQ(held["owner"], "0x0123456789ABCDEF");
  EXPECT_EQ(held["busy"], true);
  EXPECT_EQ(held["expire"], 4000000000u);
  EXPECT_TRUE(held["remaining_ms"].is_number_integer());
  EXPECT_TRUE(held["state"] == "held" || held["state"] == "lapsed") << held;
  EXPECT_EQ(j["slots"][1]["state"], "unwritten");
  EXPECT_TRUE(j["slots"][1]["expire"].is_null());
  EXPECT_EQ(j["slots"][2]["state"], "free");
  EXPECT_EQ(j["slots"][2]["busy"], false);
}

TEST(Allocations, AValueOfTheWrongSizeFailsNamingTheKey) {
  keystore::Key* key = nullptr;
  std::string path = std::string(kSourceAllocationKey) + "\\0009";
  ASSERT_EQ(keystore::CreateKey(path.c_str(), true, &key), 0);
  uint32_t four = 4;
  ASSERT_EQ(keystore::SetValue(key, "SWID", keystore::REG_QWORD, &four, 4), 0);
  keystore::CloseKey(key);
  int status = 0;
  std::string out = RunTool("allocations", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("SourceAllocation\\0009: Invalid argument"), std::string::npos) << out;
}

}  // namespace
