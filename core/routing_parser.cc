// Parser of the routing daemon's SET, SRC, BEGIN and END lines.
#include "core/routing_parser.h"

#include <cstdio>
#include <cstring>

#include "core/numbers.h"
#include "core/routing_items.h"
#include "platform/clock.h"
#include "state/identity.h"
#include "state/settings.h"

bool in_block = false;
bool block_changed = false;

namespace {

constexpr uint32_t kBSIDBase = 0xEFC10000;  // 239.193.0.0
constexpr size_t kHostNameField = 32;

bool StartsWith(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

void ApplySource(SourceSlot& slot, const char* items) {
  copy_value(slot.PSNM, find_key(items, "PSNM"), sizeof slot.PSNM);
  copy_value(slot.LABL, find_key(items, "LABL"), sizeof slot.LABL);
  slot.SHAB = key_number(items, "SHAB", 0);
  slot.FASM = key_number(items, "FASM", 1);
  slot.BAST = key_number(items, "BASM", 1);
  slot.BASM = 0;
  slot.STPL = 0;
  slot.PSID = 0;
  if (key_number(items, "RTPE", 1) == 0) return;  // stream off: the slot stays empty
  slot.FSID = parse_dotted(find_key(items, "RTPA"));
  slot.PSID = slot.FSID & 0x7FFF;
  slot.LPID = slot.PSID;
  slot.BSID = kBSIDBase | slot.PSID;
  uint32_t channels = key_number(items, "NCHN", 2);
  uint32_t bits = key_number(items, "RTPB", 24);
  slot.FAST = channels >= 6 ? 4 : (bits == 16 ? 3 : 2);
}

void ApplySettings(NodeState& node, const char* items) {
  host_name(node.ATRN, kHostNameField);
  node.UDPC = key_number(items, "UDPC", node.UDPC);
  node.HWID = key_number(items, "HWID", 0);
  if (const char* value = find_key(items, "ADIP")) node.ADIP = parse_dotted(value);
  if (const char* value = find_key(items, "NIC_IPADDR")) node.INIP = parse_dotted(value);
  node.UDPA = key_number(items, "UDPA", node.UDPA);
  ADTS = key_number(items, "ADTS", 0);
  SACE = key_number(items, "SACE", 0);
  if (node.INIP != 0) node.HWID = node.INIP & 0xFFFF;
}

// A SET or SRC line changed the state: announce now, or at the block's END.
int Changed() {
  if (!in_block) return 1;
  block_changed = true;
  return 0;
}

}  // namespace

int parse_routing_line(NodeState& node, const char* line) {
  if (cfg_msgdump) printf("%s < %s\n", SERVICE_NAME, line);
  if (StartsWith(line, "SRC ")) {
    const char* end = nullptr;
    uint32_t n = parse_number(line + 4, &end);
    if (n == 0 || n > static_cast<uint32_t>(kSourceSlots)) return 0;
    ApplySource(node_slot(node, static_cast<int>(n)), *end ? end + 1 : end);
    return Changed();
  }
  if (StartsWith(line, "SET ")) {
    ApplySettings(node, line + 4);
    return Changed();
  }
  if (StartsWith(line, "BEGIN")) {
    in_block = true;
    return 0;
  }
  if (StartsWith(line, "END")) {
    in_block = false;
    int result = block_changed ? 1 : 0;
    block_changed = false;
    return result;
  }
  return 0;
}

void routing_parser_reset() {
  in_block = false;
  block_changed = false;
}

int routing_block_lost() {
  int result = in_block && block_changed ? 1 : 0;
  routing_parser_reset();
  return result;
}
