// Other programs look these names up in the executable's dynamic symbol table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

TEST(Executable, ExportsItsNamesUnmangled) {
  std::string command =
      "nm -D --defined-only " + std::string(getenv("TOLVAN_BINARY_DIR")) + "/service/tolvanadvd";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, char> defined;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name) defined[name] = type[0];
  }
  ASSERT_EQ(pclose(pipe), 0);
  struct Name {
    const char* name;
    const char* types;  // T: code; B or D: data
  } names[] = {
      {"Message2String", "T"}, {"dbg_time", "T"},           {"cfg_msgdump", "BD"},
      {"msgdump", "BD"},       {"dbg_adv", "BD"},           {"dbg_sac", "BD"},
      {"dbg_spy", "BD"},       {"sac_alloc_timeout", "BD"},
  };
  for (const Name& n : names) {
    ASSERT_TRUE(defined.count(n.name)) << n.name;
    EXPECT_NE(std::string(n.types).find(defined[n.name]), std::string::npos) << n.name;
  }
}

}  // namespace
