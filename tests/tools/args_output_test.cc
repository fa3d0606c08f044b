// tolvanctl's argument checks (with their messages) and its output forms:
// the escaping of the parsable form, the documented JSON fields, and the
// packets of a capture file.
#include <gtest/gtest.h>

#include <string>

#include "rudp/byte_order.h"
#include "tools/ctl/args.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/pcap_writer.h"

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

TEST(Output, ParsableFieldsEscapeTheSeparatorTheEscapeAndControlBytes) {
  EXPECT_EQ(EscapeField("STUDIO C1"), "STUDIO C1");
  EXPECT_EQ(EscapeField("A;B\\C"), "A\\059B\\092C");
  EXPECT_EQ(EscapeField(std::string("x\ty\xE9", 4)), "x\\009y\\233");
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
  s.name = "STUDIO\x01";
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
  EXPECT_EQ(src["name"], "STUDIO\xEF\xBF\xBD");  // valid UTF-8 whatever the bytes
  EXPECT_EQ(src["stream"], "239.192.3.1");
  EXPECT_EQ(src["busy"], true);
  EXPECT_EQ(src["owner"], "0000000000000042");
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
