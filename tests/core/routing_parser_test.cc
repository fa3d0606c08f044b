#include "core/routing_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/routing_items.h"

namespace {

class RoutingParser : public testing::Test {
 protected:
  void SetUp() override {
    node_state_reset(node);
    in_block = false;
    block_changed = false;
    ADTS = 0;
    SACE = 0;
  }
  int Parse(const char* line) { return parse_routing_line(node, line); }
  SourceSlot& Slot(int n) { return node_slot(node, n); }
  NodeState node;
};

TEST_F(RoutingParser, SourceLineFillsItsSlot) {
  EXPECT_EQ(
      Parse(R"(SRC 3 PSNM:"Studio A" LABL:Mic\ 1 RTPA:239.192.1.5 RTPE:1 SHAB:1 FASM:7 BASM:9)"),
      1);
  const SourceSlot& s = Slot(3);
  EXPECT_STREQ(s.PSNM, "Studio A");
  EXPECT_STREQ(s.LABL, "Mic 1");
  EXPECT_EQ(s.FSID, 0xEFC00105u);
  EXPECT_EQ(s.PSID, 261u);
  EXPECT_EQ(s.LPID, 261u);
  EXPECT_EQ(s.BSID, 0xEFC10105u);  // 239.193.1.5
  EXPECT_EQ(s.SHAB, 1u);
  EXPECT_EQ(s.FASM, 7u);
  EXPECT_EQ(s.BAST, 9u);
  EXPECT_EQ(s.BASM, 0u);
  EXPECT_EQ(s.FAST, 2u);
  EXPECT_EQ(Slot(2).PSID, 0u);
  EXPECT_EQ(Slot(4).PSID, 0u);
}

TEST_F(RoutingParser, SourceLineWithoutKeysLeavesAnEmptySlotWithDefaults) {
  Parse("SRC 9");
  const SourceSlot& s = Slot(9);
  EXPECT_STREQ(s.PSNM, "");
  EXPECT_EQ(s.SHAB, 0u);
  EXPECT_EQ(s.FASM, 1u);
  EXPECT_EQ(s.BAST, 1u);
  EXPECT_EQ(s.FSID, 0u);
  EXPECT_EQ(s.PSID, 0u);
}

TEST_F(RoutingParser, StreamFormatFromChannelsAndSampleWidth) {
  struct Case {
    const char* items;
    uint32_t fast;
  } cases[] = {
      {"NCHN:8", 4}, {"NCHN:6 RTPB:16", 4}, {"RTPB:16 NCHN:2", 3}, {"RTPB:24", 2},
      {"", 2},       {"NCHN:-1", 4},  // compared unsigned
  };
  for (const Case& c : cases) {
    std::string line = std::string("SRC 5 RTPA:239.192.0.9 ") + c.items;
    Parse(line.c_str());
    EXPECT_EQ(Slot(5).FAST, c.fast) << c.items;
  }
  Parse("SRC 7 NCHN:8 RTPA:239.192.0.7");
  EXPECT_EQ(Slot(7).FAST, 4u);
  EXPECT_EQ(Slot(6).FAST, 0u);  // other slots untouched
}

TEST_F(RoutingParser, DisabledStreamEmptiesSlotButKeepsStreamFieldsAndAllocation) {
  Parse("SRC 4 RTPA:239.192.1.5 NCHN:8");
  Slot(4).SWID = 0x1122334455667788ull;
  Slot(4).Expire = 1234;
  Parse("SRC 4 RTPE:0 RTPA:239.192.9.9 PSNM:off");
  const SourceSlot& s = Slot(4);
  EXPECT_EQ(s.PSID, 0u);
  EXPECT_EQ(s.FSID, 0xEFC00105u);
  EXPECT_EQ(s.FAST, 4u);
  EXPECT_EQ(s.BSID, 0xEFC10105u);
  EXPECT_EQ(s.LPID, 261u);
  EXPECT_STREQ(s.PSNM, "off");
  EXPECT_EQ(s.SWID, 0x1122334455667788ull);
  EXPECT_EQ(s.Expire, 1234u);
}

TEST_F(RoutingParser, ValuesAreCutToTheirFields) {
  Parse("SRC 1 PSNM:ABCDEFGHIJKLMNOPQRST LABL:\"0123456789abc\"");
  EXPECT_STREQ(Slot(1).PSNM, "ABCDEFGHIJKLMNO");
  EXPECT_STREQ(Slot(1).LABL, "012345678");
  // Text that looks like a format is stored as is.
  Parse("SRC 2 PSNM:%s%n%x");
  EXPECT_STREQ(Slot(2).PSNM, "%s%n%x");
}

TEST_F(RoutingParser, SourceNumbersOutsideTheTableChangeNothing) {
  Parse("BEGIN");
  for (const char* line : {"SRC 0 PSNM:x", "SRC 241 PSNM:x", "SRC -1 PSNM:x", "SRC x PSNM:x"}) {
    EXPECT_EQ(Parse(line), 0) << line;
  }
  EXPECT_FALSE(block_changed);
  EXPECT_EQ(Parse("END"), 0);
  EXPECT_EQ(Parse("SRC 240 PSNM:last RTPA:239.192.0.1"), 1);
  EXPECT_STREQ(Slot(240).PSNM, "last");
  EXPECT_EQ(Slot(240).PSID, 1u);
  EXPECT_EQ(Parse("SRC 0x10 PSNM:hex"), 1);
  EXPECT_STREQ(Slot(16).PSNM, "hex");
}

TEST_F(RoutingParser, SettingsLine) {
  char host[33] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(Parse("SET UDPC:5000 HWID:77 ADIP:239.1.2.3 UDPA:5001 ADTS:12 SACE:1"), 1);
  EXPECT_EQ(node.UDPC, 5000u);
  EXPECT_EQ(node.HWID, 77u);  // no interface address yet
  EXPECT_EQ(node.ADIP, 0xEF010203u);
  EXPECT_EQ(node.UDPA, 5001u);
  EXPECT_EQ(ADTS, 12u);
  EXPECT_EQ(SACE, 1u);
  EXPECT_EQ(strncmp(node.ATRN, host, 32), 0);
  EXPECT_EQ(node.ATRN[32], '\0');

  // Absent keys: UDPC, UDPA, ADIP and INIP keep; HWID, ADTS and SACE fall to 0.
  Parse("SET OTHER:1");
  EXPECT_EQ(node.UDPC, 5000u);
  EXPECT_EQ(node.UDPA, 5001u);
  EXPECT_EQ(node.ADIP, 0xEF010203u);
  EXPECT_EQ(node.HWID, 0u);
  EXPECT_EQ(ADTS, 0u);
  EXPECT_EQ(SACE, 0u);

  Parse("SET ADIP:10.0.0");  // malformed: reads 0
  EXPECT_EQ(node.ADIP, 0u);
}

TEST_F(RoutingParser, HardwareIdFollowsTheInterfaceAddress) {
  Parse("SET HWID:0x1F NIC_IPADDR:0.0.0.0");
  EXPECT_EQ(node.HWID, 31u);
  Parse("SET NIC_IPADDR:10.1.2.3 HWID:77");
  EXPECT_EQ(node.INIP, 0x0A010203u);
  EXPECT_EQ(node.HWID, 0x0203u);
  Parse("SET HWID:77");  // the interface address is kept and still wins
  EXPECT_EQ(node.HWID, 0x0203u);
}

TEST_F(RoutingParser, BlocksReportOneChangeAtTheirEnd) {
  struct Step {
    const char* line;
    int result;
  } steps[] = {
      {"BEGIN", 0},      {"SRC 1 PSNM:a", 0}, {"SRC 2 PSNM:b", 0},
      {"END", 1},        {"BEGIN", 0},        {"END", 0},
      {"SET UDPC:1", 1}, {"BEGINNING", 0},    {"SET x", 0},
      {"ENDX", 1},       {"SRC5 PSNM:z", 0},  {"SET", 0},
      {"SETX a", 0},     {"IP 127.0.0.1", 0}, {"", 0},
      {"END", 0},
  };
  for (const Step& s : steps) EXPECT_EQ(Parse(s.line), s.result) << s.line;
  EXPECT_STREQ(Slot(5).PSNM, "");
}

TEST(RoutingItems, FindKeyAndCopyValue) {
  const char* items = R"(A:1 NAME:"x KEY:2" KEY:3 E:a\ KEY:4 LAST:)";
  EXPECT_STREQ(find_key(items, "KEY"), "3 E:a\\ KEY:4 LAST:");  // quoted and escaped ones hidden
  EXPECT_STREQ(find_key(items, "LAST"), "");
  EXPECT_EQ(find_key(items, "NAM"), nullptr);
  EXPECT_EQ(find_key(items, "key"), nullptr);
  EXPECT_EQ(find_key(nullptr, "A"), nullptr);
  EXPECT_EQ(key_number("A:1", "B", 42), 42u);
  EXPECT_EQ(key_number("A:zz", "A", 42), 0u);
  EXPECT_EQ(key_number("A:010", "A", 0), 8u);

  char field[8];
  struct Case {
    const char* value;
    const char* stored;
  } cases[] = {
      {R"("a b"c d)", "a bc"}, {R"(a\"b)", "a\"b"},       {"", ""},
      {nullptr, ""},           {"1234567890", "1234567"}, {R"(x\)", "x\\"},
      {R"("open)", "open"},
  };
  for (const Case& c : cases) {
    memset(field, 'Z', sizeof field);
    copy_value(field, c.value, sizeof field);
    EXPECT_STREQ(field, c.stored) << (c.value ? c.value : "(null)");
  }
}

TEST(RoutingItems, ParseDotted) {
  struct Case {
    const char* text;
    uint32_t address;
  } cases[] = {
      {"239.192.255.3", 0xEFC0FF03},
      {"\"239.192.0.1", 0xEFC00001},
      {"10.0.0", 0},
      {"", 0},
      {nullptr, 0},
      {"0x0A.010.0.1", 0x0A080001},
      {"1.2.3.4 tail", 0x01020304},
      {"1.2.0.256", 0x01020100},  // a large part spills into the one before
      {"1..3.4", 0x01000304},
      {"a.b.c.d", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_dotted(c.text), c.address) << (c.text ? c.text : "(null)");
}

TEST(NodeState, ResetGivesTheDefaults) {
  NodeState node;
  memset(&node, 0xAB, sizeof node);
  node_state_reset(node);
  EXPECT_EQ(node.UDPC, 4000u);
  EXPECT_EQ(node.UDPA, 4001u);
  EXPECT_EQ(node.ADIP, 0xEFC0FF03u);
  EXPECT_EQ(node.INIP, 0u);
  EXPECT_EQ(node.HWID, 0u);
  EXPECT_EQ(node.ADVV, 0u);
  EXPECT_EQ(node.sac_adv_period, 10000u);
  for (const SourceSlot& s : node.slots) {
    ASSERT_EQ(s.PSID, 0u);
    ASSERT_EQ(s.SWID, 0u);
  }
}

}  // namespace
