// The mirror reader program run against the test's own key store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "alloc/alloc_advert.h"
#include "platform/keystore.h"
#include "tests/support/alloc_fixture.h"

namespace alloctest {
namespace {

// The tool is built beside this test program: <build>/tests and <build>/tools.
std::string ToolPath() {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  return self.substr(0, self.rfind('/')) + "/../tools/tolvanmirror";
}

// Runs tolvanmirror on the fixture's store; returns its output and exit code.
std::string RunTool(int* status) {
  std::string command = ToolPath() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[256];
  while (pipe != nullptr && fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  *status = pipe != nullptr ? pclose(pipe) : -1;
  return out;
}

TEST_F(AllocTest, MirrorToolListsOwnerAndExpiryOfEveryMirroredSlot) {
  if (!std::filesystem::exists(ToolPath())) GTEST_SKIP() << "tolvanmirror not built";
  int status = 0;
  EXPECT_NE(RunTool(&status).find("(no slot mirrored)"), std::string::npos);
  EXPECT_EQ(status, 0);

  PublishAllocation(2, 0x0123456789ABCDEFull, 4000000000u);
  PublishAllocation(239, 0, 0);
  FlushAllocationMirror();
  std::string out = RunTool(&status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("S003  0002  0123456789ABCDEF  4000000000  held"), std::string::npos) << out;
  EXPECT_NE(out.find("S240  0239  0000000000000000           0  free"), std::string::npos) << out;
  EXPECT_EQ(out.find("S001"), std::string::npos) << out;

  // Caught between the first two writes of a slot: listed, not an error.
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey((std::string(kSourceAllocationKey) + "\\0004").c_str(), true, &key),
            0);
  uint64_t owner = 7;
  ASSERT_EQ(keystore::SetValue(key, "SWID", keystore::REG_QWORD, &owner, 8), 0);
  keystore::CloseKey(key);
  out = RunTool(&status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("S005  0004  0000000000000007           -  expiry not yet written"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace alloctest
