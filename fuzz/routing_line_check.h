// What must hold for any text the routing daemon sends: cut into lines by the
// line buffer (in chunks whose size the input's first byte picks) and parsed
// into a node that holds sources and allocations, every line keeps the names
// terminated within their fields, a SRC line changes its own slot and no
// other, one numbered outside 1..240 changes nothing (block flags included),
// a SET line changes no slot, any other line leaves the node alone, and no
// line touches an allocation. Check returns an empty text when all held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/line_buffer.h"
#include "core/routing_parser.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace fuzzcheck {

// The slot number that "SRC " text plainly names ("12", "0x0C"; digits up to
// a space or the end, without sign or leading zero), saturated at 2^32 - 1;
// -1 when the number has another form.
inline int64_t PlainSourceNumber(const char* text) {
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    return -1;
  }
  uint64_t value = 0;
  const char* p = text;
  for (; *p != '\0' && *p != ' '; ++p) {
    int digit = *p >= '0' && *p <= '9'   ? *p - '0'
                : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10
                : *p >= 'A' && *p <= 'F' ? *p - 'A' + 10
                                         : 99;
    if (digit >= base) return -1;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturated: above every slot
  }
  return p == text ? -1 : static_cast<int64_t>(value);
}

inline bool SameSlot(const SourceSlot& a, const SourceSlot& b) {
  return memcmp(&a, &b, offsetof(SourceSlot, LABL) + sizeof a.LABL) == 0 && a.SWID == b.SWID &&
         a.Expire == b.Expire;
}

inline bool SameSettingsAndTime(const NodeState& a, const NodeState& b) {
  return memcmp(&a, &b, offsetof(NodeState, ATRN) + sizeof a.ATRN) == 0 &&
         a.sac_adv_period == b.sac_adv_period;
}

// Slot indexes whose content differs; -2 when more than one does.
inline int ChangedSlot(const NodeState& a, const NodeState& b) {
  int changed = -1;
  for (int i = 0; i < kSourceSlots; ++i) {
    if (SameSlot(a.slots[i], b.slots[i])) continue;
    if (changed != -1) return -2;
    changed = i;
  }
  return changed;
}

inline std::string CheckFields(const NodeState& node) {
  if (node.ATRN[sizeof node.ATRN - 1] != '\0') return "the host name is not terminated";
  for (const SourceSlot& slot : node.slots) {
    if (strnlen(slot.PSNM, sizeof slot.PSNM) == sizeof slot.PSNM) return "a PSNM is not terminated";
    if (strnlen(slot.LABL, sizeof slot.LABL) == sizeof slot.LABL) return "a LABL is not terminated";
  }
  return "";
}

// The slot a SRC line rewrote: its stream ids follow from its address.
inline std::string CheckRewrittenSlot(const SourceSlot& slot) {
  if (slot.STPL != 0 || slot.BASM != 0) return "STPL or BASM is not 0";
  if (slot.PSID == 0) return "";
  if (slot.PSID != (slot.FSID & 0x7FFF) || slot.LPID != slot.PSID ||
      slot.BSID != (0xEFC10000u | slot.PSID))
    return "the stream ids do not follow from the address";
  if (slot.FAST < 2 || slot.FAST > 4) return "the stream format is out of range";
  return "";
}

// One line took `before` to `after`, with the block flags `in`/`changed`
// before it, and returned `result`.
inline std::string CheckLine(const char* line, const NodeState& before, const NodeState& after,
                             bool in, bool changed, int result) {
  std::string why = CheckFields(after);
  if (!why.empty()) return why;
  if (result != 0 && result != 1) return "the result is neither 0 nor 1";
  int slot = ChangedSlot(before, after);
  if (slot == -2) return "one line changed two slots";
  if (slot >= 0 && (before.slots[slot].SWID != after.slots[slot].SWID ||
                    before.slots[slot].Expire != after.slots[slot].Expire))
    return "a line touched an allocation";
  bool src = strncmp(line, "SRC ", 4) == 0, set = strncmp(line, "SET ", 4) == 0;
  if (!src && !SameSettingsAndTime(before, after) && !set) return "a foreign line changed the node";
  if (!src && slot >= 0) return "a line other than SRC changed a slot";
  if (!src) return "";
  if (!SameSettingsAndTime(before, after)) return "a SRC line changed the settings";
  if (slot >= 0) why = CheckRewrittenSlot(after.slots[slot]);
  if (!why.empty()) return why;
  int64_t n = PlainSourceNumber(line + 4);
  if (n < 0) return "";
  if (n == 0 || n > kSourceSlots) {
    if (slot >= 0) return "a SRC line outside 1..240 changed a slot";
    if (result != 0 || in_block != in || block_changed != changed)
      return "a SRC line outside 1..240 touched the block flags";
    return "";
  }
  if (slot >= 0 && slot != n - 1) return "a SRC line changed another slot than its own";
  return "";
}

// A node with sources and allocations for the lines to rewrite.
inline void MakeRoutingNode(NodeState& node) {
  node_state_reset(node);
  for (int i : {0, 1, 7, 238, 239}) {
    SourceSlot& slot = node.slots[i];
    slot.PSID = 0x100 + i;
    slot.FSID = 0xEFC00100 + i;
    slot.LPID = slot.PSID;
    slot.BSID = 0xEFC10000u | slot.PSID;
    slot.FAST = 2;
    strcpy(slot.PSNM, "source");
    strcpy(slot.LABL, "label");
    slot.SWID = 0xABCDEF0000000000ull + i;
    slot.Expire = 12345;
  }
}

// Runs one input through the line buffer and the parser.
inline std::string CheckRoutingText(const uint8_t* data, size_t size) {
  static NodeState node;
  static LineBuffer lines;
  MakeRoutingNode(node);
  line_buffer_clear(lines);
  size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
  for (size_t pos = size > 0 ? 1 : 0; pos < size;) {
    size_t room = 0;
    char* space = line_buffer_space(lines, &room);
    if (room == 0) {  // a line longer than the buffer: the daemon drops the link
      line_buffer_clear(lines);
      continue;
    }
    size_t count = std::min({chunk, room, size - pos});
    memcpy(space, data + pos, count);
    line_buffer_commit(lines, count);
    pos += count;
    while (char* line = line_buffer_next(lines)) {
      if (strlen(line) >= kLineBufferSize || strpbrk(line, "\r\n")) return "a line is not cut";
      static NodeState before;
      before = node;
      bool in = in_block, changed = block_changed;
      int result = parse_routing_line(node, line);
      std::string why = CheckLine(line, before, node, in, changed, result);
      if (!why.empty()) return std::string(why) + ": " + line;
    }
  }
  return "";
}

}  // namespace fuzzcheck
