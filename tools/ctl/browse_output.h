// The three forms in which tolvanctl shows terminals and their changes:
//   table     for people: aligned columns, one block per terminal;
//   compact   for large networks: the table with one line per source, each
//             carrying its node's address, so grep keeps the context;
//   parsable  for scripts: one record a line, fields separated by ';' as
//             avahi-browse -p does (a ';' inside a field written as \059);
//   JSON      for programs: the documented, stable objects (fields may be
//             added, never renamed); changes as one JSON object a line.
// Every text from the network is escaped by the one rule of text_escape.h in
// every form. Every function writes to the given stream and returns nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/ctl/network_view.h"
#include "tools/ctl/view_select.h"

namespace ctl {

enum class Format { kTable, kParsable, kJson };

// "198.18.0.1" of a host-order address.
std::string IpText(uint32_t ip);
// The owner id as 0x and 16 upper-case hexadecimal digits, the form that
// --owner reads back.
std::string OwnerText(uint64_t owner);
// Wall-clock milliseconds as "2026-12-16T12:03:41.123Z".
std::string UtcText(int64_t wall_ms);
// A field of the parsable form, escaped (the rule of text_escape.h and ';').
std::string EscapeField(const std::string& text);

// How a listing looks beyond its format.
struct Listing {
  Format format = Format::kTable;
  bool compact = false;  // table: one line per source
  bool colour = false;   // table: ANSI colours (only ever on a terminal)
  Selection select;
};

// Colour for a listing on `out`: only on a terminal, and never when the
// environment sets NO_COLOR to anything but the empty text.
bool ColourWanted(FILE* out);

// The JSON objects of the documented schema.
nlohmann::ordered_json SourceJson(const Terminal& t, const SourceInfo& s);
nlohmann::ordered_json TerminalJson(const Terminal& t, uint32_t now);

// Every terminal with its sources, sorted by address and HWID. `listening`,
// when given, says where the group was heard: the table's first line, the
// JSON object's "listening" list; the parsable form leaves it out.
void PrintNetwork(FILE* out, const NetworkView& view, Format format, uint32_t now,
                  const std::vector<std::string>* listening = nullptr);
// The terminals and sources `listing` selects, in its order and form, with
// `listening` as above.
void PrintNetwork(FILE* out, const NetworkView& view, const Listing& listing, uint32_t now,
                  const std::vector<std::string>* listening = nullptr);
// One terminal (what `tolvanctl request` prints).
void PrintTerminal(FILE* out, const Terminal& t, Format format, uint32_t now);
// One change as it happens (--watch).
void PrintChange(FILE* out, const Change& change, Format format, int64_t wall_ms);
// The JSON object of one change, as PrintChange writes it on one line.
nlohmann::ordered_json ChangeJson(const Change& change, int64_t wall_ms);

}  // namespace ctl
