// Table, parsable and JSON forms of the browse model; see browse_output.h.
#include "tools/ctl/browse_output.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "rudp/inet.h"
#include "tools/ctl/os.h"
#include "tools/ctl/text_escape.h"

namespace ctl {

namespace {

// "yes"/"no" for people, "1"/"0" for scripts.
const char* YesNo(bool b) {
  return b ? "yes" : "no";
}

// What the table and the parsable form show for a slot's holder.
std::string OwnerColumn(const Terminal& t, int slot, bool table) {
  auto it = t.owners.find(slot);
  if (it == t.owners.end()) return table ? "?" : "";
  if (it->second == 0 && table) return "free";
  return OwnerText(it->second);
}

// A name for the table: escaped and quoted.
std::string Quoted(const std::string& text) {
  return "\"" + EscapeText(text) + "\"";
}

// `text` padded with blanks to `width` characters (UTF-8 sequences count as one).
std::string Pad(const std::string& text, size_t width) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

// The JSON text of a name: the same escaping as everywhere, so the string is
// always valid UTF-8 and free of control characters.
nlohmann::ordered_json NameJson(const std::string& text) {
  return EscapeText(text);
}

// ANSI colour around `text` when `on`.
std::string Paint(bool on, const char* code, const std::string& text) {
  return on ? std::string("\033[") + code + "m" + text + "\033[0m" : text;
}

// The owner column of the table, coloured: held, free or not known.
std::string OwnerCell(const Terminal& t, int slot, bool colour) {
  std::string text = OwnerColumn(t, slot, true);
  const char* code = text == "?" ? "2" : text == "free" ? "32" : "33";
  return Paint(colour, code, text);
}

std::string Join(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) {
    if (!line.empty()) line += ';';
    line += f;
  }
  return line;
}

std::string NodeRecord(char mark, const Terminal& t) {
  return Join(
      {std::string(1, mark), "node", IpText(t.address), std::to_string(t.hwid),
       t.name_known ? EscapeField(t.name) : "", t.version_known ? std::to_string(t.advv) : "",
       t.port_known ? std::to_string(t.udpc) : "", t.count_known ? std::to_string(t.nums) : "",
       t.complete ? "1" : "0", UtcText(t.last_heard_wall_ms)});
}

std::string SourceRecord(char mark, const Terminal& t, const SourceInfo& s) {
  return Join({std::string(1, mark), "source", IpText(t.address), std::to_string(t.hwid),
               std::to_string(s.slot), std::to_string(s.psid), EscapeField(s.name),
               EscapeField(s.label), IpText(s.fsid), std::to_string(s.fast), IpText(s.bsid),
               s.shab != 0 ? "1" : "0", OwnerColumn(t, s.slot, false)});
}

void TableTerminal(FILE* out, const Terminal& t, uint32_t now, const Listing& l) {
  std::string name = t.name_known ? Quoted(t.name) : "-";
  std::string version = t.version_known ? std::to_string(t.advv) : "-";
  std::string count = t.count_known ? std::to_string(t.nums) : "-";
  char rest[96];
  snprintf(rest, sizeof rest, "  %10s  %7s  %6.1fs", version.c_str(), count.c_str(),
           (now - t.last_heard) / 1000.0);
  char hwid[8];
  snprintf(hwid, sizeof hwid, "%5u", t.hwid);
  std::string line = Pad(IpText(t.address), 15) + "  " + hwid + "  " + Pad(name, 34) + rest;
  fprintf(out, "%s%s\n", Paint(l.colour, "1", line).c_str(),
          t.complete
              ? ""
              : Paint(l.colour, "33", t.unanswered ? "  (incomplete, no answer)" : "  (incomplete)")
                    .c_str());
  bool header = false;
  for (const auto& [slot, s] : t.Shown()) {
    if (!SourceSelected(l.select, s)) continue;
    if (!header)
      fprintf(out, "    %-4s  %-5s  %-18s  %-11s  %-15s  %-15s  %-5s  %s\n", "SLOT", "ID", "NAME",
              "LABEL", "STREAM", "BACKFEED", "SHARE", "OWNER");
    header = true;
    fprintf(out, "    S%03d  %-5u  %s  %s  %-15s  %-15s  %-5s  %s\n", slot, s.psid,
            Pad(Quoted(s.name), 18).c_str(), Pad(EscapeText(s.label), 11).c_str(),
            IpText(s.fsid).c_str(), IpText(s.bsid).c_str(), YesNo(s.shab != 0),
            OwnerCell(t, slot, l.colour).c_str());
  }
}

void TableHeader(FILE* out) {
  fprintf(out, "%-15s  %5s  %-34s  %10s  %7s  %7s\n", "NODE", "HWID", "NAME", "VERSION", "SOURCES",
          "HEARD");
}

// The compact form: one line per source, each with its node's address and
// HWID; a node without sources (yet) gets one line of its own.
void CompactHeader(FILE* out) {
  fprintf(out, "%-15s  %5s  %-4s  %-5s  %-18s  %-11s  %-15s  %-15s  %-5s  %-18s  %s\n", "NODE",
          "HWID", "SLOT", "ID", "NAME", "LABEL", "STREAM", "BACKFEED", "SHARE", "OWNER",
          "NODE NAME");
}

void CompactTerminal(FILE* out, const Terminal& t, const Listing& l) {
  char hwid[8];
  snprintf(hwid, sizeof hwid, "%5u", t.hwid);
  std::string node = Pad(IpText(t.address), 15) + "  " + hwid;
  std::string name = t.name_known ? Quoted(t.name) : "-";
  if (!t.complete) name += Paint(l.colour, "33", " (incomplete)");
  bool any = false;
  for (const auto& [slot, s] : t.Shown()) {
    if (!SourceSelected(l.select, s)) continue;
    any = true;
    fprintf(out, "%s  S%03d  %-5u  %s  %s  %-15s  %-15s  %-5s  %s  %s\n", node.c_str(), slot,
            s.psid, Pad(Quoted(s.name), 18).c_str(), Pad(EscapeText(s.label), 11).c_str(),
            IpText(s.fsid).c_str(), IpText(s.bsid).c_str(), YesNo(s.shab != 0),
            Pad(OwnerCell(t, slot, false), 18).c_str(), name.c_str());
  }
  if (!any)
    fprintf(out, "%s  %-4s  %-5s  %-18s  %-11s  %-15s  %-15s  %-5s  %-18s  %s\n", node.c_str(), "-",
            "-", "-", "-", "-", "-", "-", "-", name.c_str());
}

const char* EventName(Change::Kind kind) {
  switch (kind) {
    case Change::kNodeAdded:
      return "node-added";
    case Change::kNodeGone:
      return "node-gone";
    case Change::kNodeChanged:
      return "node-changed";
    case Change::kSourceAdded:
      return "source-added";
    case Change::kSourceRemoved:
      return "source-removed";
    case Change::kSourceChanged:
      return "source-changed";
    case Change::kOwnerChanged:
      return "owner-changed";
  }
  return "";
}

char EventMark(Change::Kind kind) {
  if (kind == Change::kNodeAdded || kind == Change::kSourceAdded) return '+';
  if (kind == Change::kNodeGone || kind == Change::kSourceRemoved) return '-';
  return '~';
}

bool IsNodeEvent(Change::Kind kind) {
  return kind == Change::kNodeAdded || kind == Change::kNodeGone || kind == Change::kNodeChanged;
}

std::string TableChange(const Change& c) {
  const Terminal& t = c.terminal;
  std::string node = IpText(t.address) + " [" + std::to_string(t.hwid) + "]";
  if (IsNodeEvent(c.kind)) {
    std::string text = std::string(1, EventMark(c.kind)) + " node   " + node;
    if (t.name_known) text += " " + Quoted(t.name);
    if (t.version_known) text += " version " + std::to_string(t.advv);
    if (c.kind == Change::kNodeGone)
      text += " (silent " + std::to_string((c.now - t.last_heard) / 1000) + " s)";
    return text;
  }
  char slot[8];
  snprintf(slot, sizeof slot, "S%03d", c.source.slot);
  std::string text = std::string(1, EventMark(c.kind)) + " source " + node + " " + slot;
  if (c.kind == Change::kOwnerChanged)
    return text + (c.owner == 0 ? " free" : " held by " + OwnerText(c.owner));
  text += " " + Quoted(c.source.name);
  if (c.kind == Change::kSourceChanged && c.old_name != c.source.name)
    text += " (was " + Quoted(c.old_name) + ")";
  if (c.kind != Change::kSourceRemoved) text += " " + IpText(c.source.fsid);
  return text;
}

}  // namespace

std::string IpText(uint32_t ip) {
  return FormatDottedAddress(ip).text;
}

std::string OwnerText(uint64_t owner) {
  char text[19];
  snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(owner));
  return text;
}

std::string UtcText(int64_t wall_ms) {
  time_t seconds = static_cast<time_t>(wall_ms / 1000);
  tm parts{};
  UtcParts(seconds, &parts);
  char text[80];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
           static_cast<int>(wall_ms % 1000));
  return text;
}

std::string EscapeField(const std::string& text) {
  return EscapeText(text, ";");
}

bool ColourWanted(FILE* out) {
  const char* no_colour = getenv("NO_COLOR");
  return (no_colour == nullptr || no_colour[0] == 0) && TerminalTakesColour(out);
}

nlohmann::ordered_json SourceJson(const Terminal& t, const SourceInfo& s) {
  nlohmann::ordered_json j = {{"slot", s.slot},
                              {"id", s.psid},
                              {"name", NameJson(s.name)},
                              {"label", NameJson(s.label)},
                              {"stream", IpText(s.fsid)},
                              {"format", s.fast},
                              {"backfeed_stream", IpText(s.bsid)},
                              {"shareable", s.shab != 0},
                              {"busy", nullptr},
                              {"owner", nullptr}};
  auto owner = t.owners.find(s.slot);
  if (owner != t.owners.end()) {
    j["busy"] = owner->second != 0;
    if (owner->second != 0) j["owner"] = OwnerText(owner->second);
  }
  return j;
}

nlohmann::ordered_json TerminalJson(const Terminal& t, uint32_t now) {
  nlohmann::ordered_json j = {{"address", IpText(t.address)},
                              {"hwid", t.hwid},
                              {"name", nullptr},
                              {"advert_version", nullptr},
                              {"server_port", nullptr},
                              {"source_count", nullptr},
                              {"complete", t.complete},
                              {"unanswered", t.unanswered},
                              {"last_heard", UtcText(t.last_heard_wall_ms)},
                              {"age_ms", static_cast<uint32_t>(now - t.last_heard)}};
  if (t.name_known) j["name"] = NameJson(t.name);
  if (t.version_known) j["advert_version"] = t.advv;
  if (t.port_known) j["server_port"] = t.udpc;
  if (t.count_known) j["source_count"] = t.nums;
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const auto& [slot, s] : t.Shown()) sources.push_back(SourceJson(t, s));
  j["sources"] = sources;
  return j;
}

void PrintTerminal(FILE* out, const Terminal& t, Format format, uint32_t now) {
  if (format == Format::kJson) {
    fprintf(out, "%s\n", TerminalJson(t, now).dump(2).c_str());
  } else if (format == Format::kParsable) {
    fprintf(out, "%s\n", NodeRecord('=', t).c_str());
    for (const auto& [slot, s] : t.Shown()) fprintf(out, "%s\n", SourceRecord('=', t, s).c_str());
  } else {
    TableHeader(out);
    TableTerminal(out, t, now, Listing{});
  }
}

void PrintNetwork(FILE* out, const NetworkView& view, Format format, uint32_t now,
                  const std::vector<std::string>* listening) {
  Listing listing;
  listing.format = format;
  PrintNetwork(out, view, listing, now, listening);
}

void PrintNetwork(FILE* out, const NetworkView& view, const Listing& l, uint32_t now,
                  const std::vector<std::string>* listening) {
  std::vector<const Terminal*> list = SelectTerminals(view, l.select, now);
  if (l.format == Format::kJson) {
    nlohmann::ordered_json terminals = nlohmann::ordered_json::array();
    for (const Terminal* t : list) {
      nlohmann::ordered_json j = TerminalJson(*t, now);
      if (!l.select.source.empty()) {
        nlohmann::ordered_json sources = nlohmann::ordered_json::array();
        for (const auto& [slot, s] : t->Shown())
          if (SourceSelected(l.select, s)) sources.push_back(SourceJson(*t, s));
        j["sources"] = sources;
      }
      terminals.push_back(j);
    }
    nlohmann::ordered_json top;
    if (listening != nullptr) top["listening"] = *listening;
    top["terminals"] = terminals;
    fprintf(out, "%s\n", top.dump(2).c_str());
    return;
  }
  if (l.format == Format::kTable) {
    if (listening != nullptr)
      for (const std::string& line : *listening) fprintf(out, "%s\n", line.c_str());
    if (list.empty())
      fprintf(out, view.terminals().empty() ? "(no terminal heard)\n" : "(no terminal selected)\n");
    else if (l.compact)
      CompactHeader(out);
    else
      TableHeader(out);
  }
  for (const Terminal* t : list) {
    if (l.format == Format::kTable) {
      if (l.compact)
        CompactTerminal(out, *t, l);
      else
        TableTerminal(out, *t, now, l);
      continue;
    }
    fprintf(out, "%s\n", NodeRecord('=', *t).c_str());
    for (const auto& [slot, s] : t->Shown())
      if (SourceSelected(l.select, s)) fprintf(out, "%s\n", SourceRecord('=', *t, s).c_str());
  }
}

void PrintChange(FILE* out, const Change& c, Format format, int64_t wall_ms) {
  if (format == Format::kTable) {
    fprintf(out, "%s %s\n", UtcText(wall_ms).c_str(), TableChange(c).c_str());
  } else if (format == Format::kParsable) {
    char mark = EventMark(c.kind);
    if (IsNodeEvent(c.kind)) {
      fprintf(out, "%s\n", NodeRecord(mark, c.terminal).c_str());
    } else {
      Terminal t = c.terminal;
      if (c.owner_known) t.owners[c.source.slot] = c.owner;
      fprintf(out, "%s\n", SourceRecord(mark, t, c.source).c_str());
    }
  } else {
    fprintf(out, "%s\n", ChangeJson(c, wall_ms).dump().c_str());
  }
  fflush(out);
}

nlohmann::ordered_json ChangeJson(const Change& c, int64_t wall_ms) {
  nlohmann::ordered_json j = {{"event", EventName(c.kind)}, {"time", UtcText(wall_ms)}};
  if (IsNodeEvent(c.kind)) {
    nlohmann::ordered_json node =
        TerminalJson(c.terminal, c.kind == Change::kNodeGone ? c.now : c.terminal.last_heard);
    node.erase("sources");
    j["node"] = node;
  } else {
    Terminal t = c.terminal;
    if (c.owner_known) t.owners[c.source.slot] = c.owner;
    j["node"] = {{"address", IpText(t.address)}, {"hwid", t.hwid}};
    j["source"] = SourceJson(t, c.source);
    if (c.kind == Change::kSourceChanged) j["old_name"] = NameJson(c.old_name);
  }
  return j;
}

}  // namespace ctl
