// tolvanctl's argument checks (with their messages) and its output forms:
// the one escaping rule for text from the network, owners that --owner reads
// back, the documented JSON fields, and the packets of a capture file.
#include <gtest/gtest.h>

#include <string>

#include "rudp/byte_order.h"
#include "tools/ctl/args.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/pcap_writer.h"
#include "tools/ctl/text_escape.h"

namespace ctl {
namespace {

TEST(Args, NodeSlotOwnerAndGroupAreCheckedWithAMessage) {
  struct Case {
    const char* text;
    bool node_ok, slot_ok, owner_ok;
  } cases[] = {
      {"198.18.0.2", true, false, false},
      {"0.0.0.0", false, false, false},
      {"239.192.255.3", false, false, false},
      {"198.18.0", false, false, false},
      {"198.18.0.2:4000", false, false, false},
      {"nodeb", false, false, false},
      {"1", false, true, true},
      {"S240", false, true, false},
      {"240", false, true, true},
      {"241", false, false, true},
      {"0", false, false, false},
      {"-1", false, false, false},
      {"0x0123456789ABCDEF", false, false, true},
      {"0x00C0FFEE00000001", false, false, true},
      {"00C0FFEE00000001", false, false, false},  // hexadecimal without 0x
      {"0000000100000001", false, false, false},  // a leading zero: meant as hexadecimal?
      {"0xFFFFFFFFFFFFFFFF", false, false, true},
      {"0x10000000000000000", false, false, false},
      {"18446744073709551616", false, false, false},
      {"0x", false, false, false},
      {"12a", false, false, false},
  };
  for (const Case& c : cases) {
    uint32_t ip = 0;
    int slot = 0;
    uint64_t owner = 0;
    std::string error;
    EXPECT_EQ(ParseNode(c.text, &ip, &error), c.node_ok) << c.text;
    EXPECT_EQ(ParseSlot(c.text, &slot, &error), c.slot_ok) << c.text;
    EXPECT_EQ(ParseOwner(c.text, &owner, &error), c.owner_ok) << c.text;
  }
  std::string error;
  uint32_t ip = 0;
  int slot = 0;
  uint64_t owner = 0;
  EXPECT_TRUE(ParseNode("198.18.0.2", &ip, &error));
  EXPECT_EQ(ip, 0xC6120002u);
  EXPECT_TRUE(ParseSlot("S007", &slot, &error));
  EXPECT_EQ(slot, 7);
  EXPECT_TRUE(ParseOwner("0xCAFE", &owner, &error));
  EXPECT_EQ(owner, 0xCAFEu);
  ParseSlot("241", &slot, &error);
  EXPECT_EQ(error, "slot '241' is outside 1-240");
  ParseOwner("0xZZ", &owner, &error);
  EXPECT_EQ(error.rfind("malformed owner id '0xZZ'", 0), 0u) << error;
  ParseOwner("0000000100000001", &owner, &error);
  EXPECT_NE(error.find("write 0x0000000100000001"), std::string::npos) << error;
  ParseNode("nodeb", &ip, &error);
  EXPECT_EQ(error.rfind("unknown node address 'nodeb'", 0), 0u) << error;

  uint32_t group = 0;
  uint16_t port = 4001;
  EXPECT_TRUE(ParseGroup("239.192.9.9", &group, &port, &error));
  EXPECT_EQ(port, 4001);
  EXPECT_TRUE(ParseGroup("239.192.9.9:5001", &group, &port, &error));
  EXPECT_EQ(group, 0xEFC00909u);
  EXPECT_EQ(port, 5001);
  for (const char* bad : {"198.18.0.2", "239.192.9.9:0", "239.192.9.9:70000", "239.192.9.9:"})
    EXPECT_FALSE(ParseGroup(bad, &group, &port, &error)) << bad;
}

TEST(Args, OwnersAsPrintedAreReadBack) {
  for (uint64_t owner : {1ull, 0x00C0FFEE00000001ull, 0x0123456789ABCDEFull, ~0ull}) {
    uint64_t read = 0;
    std::string error;
    EXPECT_TRUE(ParseOwner(OwnerText(owner), &read, &error)) << OwnerText(owner) << error;
    EXPECT_EQ(read, owner);
  }
  EXPECT_EQ(OwnerText(0x00C0FFEE00000001ull), "0x00C0FFEE00000001");
}

TEST(Args, DurationsAndCountsSayTheirRangeInWords) {
  struct Case {
    const char* text;
    bool ok;
  } durations[] = {
      {"16", true},   {"0.001", true},   {"4294967", true}, {"0.5", true},      {"abc", false},
      {"nan", false}, {"inf", false},    {"1e308", false},  {"4294968", false}, {"0", false},
      {"-1", false},  {"0.0001", false}, {"", false},       {"5s", false},
  };
  for (const Case& c : durations) {
    double seconds = 0;
    std::string error;
    EXPECT_EQ(ParseSeconds("--timeout", c.text, &seconds, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(error.find("from 0.001 to 4294967"), std::string::npos) << error;
      EXPECT_LT(error.size(), 120u) << error;  // no 309-digit bound
    }
  }
  long value = 0;
  std::string error;
  EXPECT_TRUE(ParseWhole("--port", "65535", 1, 65535, &value, &error));
  for (const char* bad : {"0", "65536", "x", "-", "99999999999999999999"}) {
    EXPECT_FALSE(ParseWhole("--port", bad, 1, 65535, &value, &error)) << bad;
    EXPECT_NE(error.find("a whole number from 1 to 65535"), std::string::npos) << error;
  }
}

TEST(Args, AMistypedCommandGetsTheNearestOne) {
  const std::vector<std::string> commands = {"browse",  "request",     "alloc", "renew",
                                             "release", "allocations", "dump"};
  struct Case {
    const char* typed;
    const char* suggested;
  } cases[] = {
      {"brwose", "browse"},          {"browes", "browse"}, {"relase", "release"},
      {"alocations", "allocations"}, {"dmp", "dump"},      {"requets", "request"},
      {"allocation", "allocations"}, {"zzzzzz", ""},       {"status", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Suggest(c.typed, commands), c.suggested) << c.typed;
}

// Valid UTF-8 passes; control characters, invalid bytes and the escape itself
// become \NNN; the parsable form escapes its separator as well.
TEST(Output, OneEscapingRuleForEveryTextFromTheNetwork) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"STUDIO C1", "STUDIO C1"},
      {"Regie S\xC3\xBC"
       "d",
       "Regie S\xC3\xBC"
       "d"},                                                             // kept as it is
      {"\xE6\x97\xA5\xF0\x9F\x8E\xA4", "\xE6\x97\xA5\xF0\x9F\x8E\xA4"},  // 3 and 4 bytes
      {"\x1B]0;PWNED\x07\x1B[2J", "\\027]0;PWNED\\007\\027[2J"},         // terminal escapes
      {"a\nb\rc\td", "a\\010b\\013c\\009d"},
      {"del\x7F", "del\\127"},
      {"c1\xC2\x9B"
       "31m",
       "c1\\194\\15531m"},               // U+009B, the 8-bit CSI
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},  // U+00A0 is no control
      {"S\xFC"
       "d",
       "S\\252d"},                                   // Latin-1, not UTF-8
      {"\xC3", "\\195"},                             // cut short
      {"\xC0\xAF", "\\192\\175"},                    // overlong '/'
      {"\xED\xA0\x80", "\\237\\160\\128"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\244\\144\\128\\128"},  // past U+10FFFF
      {"a\\b", "a\\092b"},
      {std::string("z\0z", 3), "z\\000z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeText(c.text), c.escaped) << c.escaped;
    if (c.text.find(';') == std::string::npos) {
      EXPECT_EQ(EscapeField(c.text), c.escaped);
    }
  }
  EXPECT_EQ(EscapeText("A;B"), "A;B");
  EXPECT_EQ(EscapeField("A;B\\C"), "A\\059B\\092C");
}

TEST(Output, JsonHasTheDocumentedFields) {
  Terminal t;
  t.address = 0xC6120003;
  t.hwid = 3;
  t.last_heard = 1000;
  t.last_heard_wall_ms = 1797422621123;
  SourceInfo s;
  s.slot = 1;
  s.psid = 769;
  s.fsid = 0xEFC00301;
  s.bsid = 0xEFC10301;
  s.name = "R\xC3\xA9gie\x01";
  t.sources[1] = s;
  t.owners[1] = 0x42;
  t.complete = true;
  nlohmann::ordered_json j = TerminalJson(t, 3500);
  std::vector<std::string> keys;
  for (auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"address", "hwid", "name", "advert_version",
                                            "server_port", "source_count", "complete", "unanswered",
                                            "last_heard", "age_ms", "sources"}));
  EXPECT_EQ(j["address"], "198.18.0.3");
  EXPECT_TRUE(j["name"].is_null());  // no full advert heard: not known
  EXPECT_EQ(j["last_heard"], "2026-12-16T12:03:41.123Z");
  EXPECT_EQ(j["age_ms"], 2500);
  const auto& src = j["sources"][0];
  keys.clear();
  for (auto& [key, value] : src.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"slot", "id", "name", "label", "stream", "format",
                                            "backfeed_stream", "shareable", "busy", "owner"}));
  EXPECT_EQ(src["name"], "R\xC3\xA9gie\\001");  // UTF-8 kept, the control byte escaped
  EXPECT_EQ(src["stream"], "239.192.3.1");
  EXPECT_EQ(src["busy"], true);
  EXPECT_EQ(src["owner"], "0x0000000000000042");
}

TEST(Pcap, RebuildsTheIpv4AndUdpHeadersOfADatagram) {
  Datagram d;
  d.from = 0xC6120003;
  d.from_port = 40000;
  d.to = 0xEFC0FF03;
  d.to_port = 4001;
  d.bytes = {1, 2, 3};
  std::string p = RebuildPacket(d);
  ASSERT_EQ(p.size(), 31u);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(p.data());
  EXPECT_EQ(h[0], 0x45);
  EXPECT_EQ(GetBE16(h + 2), 31);
  EXPECT_EQ(h[9], 17);
  EXPECT_EQ(GetBE32(h + 12), d.from);
  EXPECT_EQ(GetBE32(h + 16), d.to);
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += GetBE16(h + i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  EXPECT_EQ(sum, 0xFFFFu);  // the header checksum holds
  EXPECT_EQ(GetBE16(h + 20), 40000);
  EXPECT_EQ(GetBE16(h + 22), 4001);
  EXPECT_EQ(GetBE16(h + 24), 11);
  EXPECT_EQ(p.substr(28), std::string("\x01\x02\x03", 3));
}

}  // namespace
}  // namespace ctl
