// Test-mode sources: the node's interface and eight made-up sources on
// consecutive multicast addresses, fed through the ordinary routing-line
// parser as if the routing daemon had sent them.
#include "core/testmode.h"

#include <cstdio>

#include "core/routing_parser.h"
#include "rudp/inet.h"
#include "state/settings.h"

namespace {

constexpr uint32_t kTestStreamBase = 0xEFC00000;  // 239.192.0.0

}  // namespace

void make_test_sources(NodeState& node) {
  char line[160];
  uint32_t ip = testmode_inip;
  snprintf(line, sizeof line, "SET NIC_IPADDR:%s", FormatDottedAddress(ip).text);
  parse_routing_line(node, line);
  uint32_t base = kTestStreamBase + testmode_txbch;
  uint32_t count = testmode_count <= kSourceSlots ? testmode_count : kSourceSlots;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t stream = base + i;
    snprintf(line, sizeof line, "SRC %lu PSNM:\"TEST %05lu\" RTPE:1 RTPA:%s SHAB:%lu",
             static_cast<unsigned long>(i + 1), static_cast<unsigned long>(testmode_txbch + i),
             FormatDottedAddress(stream).text, static_cast<unsigned long>(testmode_shab));
    parse_routing_line(node, line);
  }
  node.HWID = node_slot(node, 1).FSID & 0xFFFF;
}
