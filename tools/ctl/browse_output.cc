// Table, parsable and JSON forms of the browse model; see browse_output.h.
#include "tools/ctl/browse_output.h"

#include <ctime>
#include <string>

#include "rudp/inet.h"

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

std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

// The JSON text of a name: bytes outside printable ASCII become U+FFFD.
nlohmann::ordered_json NameJson(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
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

void TableTerminal(FILE* out, const Terminal& t, uint32_t now) {
  std::string name = t.name_known ? "\"" + Printable(t.name) + "\"" : "-";
  std::string version = t.version_known ? std::to_string(t.advv) : "-";
  std::string count = t.count_known ? std::to_string(t.nums) : "-";
  fprintf(out, "%-15s  %5u  %-34s  %10s  %7s  %6.1fs%s\n", IpText(t.address).c_str(), t.hwid,
          name.c_str(), version.c_str(), count.c_str(), (now - t.last_heard) / 1000.0,
          t.complete ? "" : t.unanswered ? "  (incomplete, no answer)" : "  (incomplete)");
  const auto& sources = t.Shown();
  if (sources.empty()) return;
  fprintf(out, "    %-4s  %-5s  %-18s  %-11s  %-15s  %-15s  %-5s  %s\n", "SLOT", "ID", "NAME",
          "LABEL", "STREAM", "BACKFEED", "SHARE", "OWNER");
  for (const auto& [slot, s] : sources) {
    fprintf(out, "    S%03d  %-5u  %-18s  %-11s  %-15s  %-15s  %-5s  %s\n", slot, s.psid,
            ("\"" + Printable(s.name) + "\"").c_str(), Printable(s.label).c_str(),
            IpText(s.fsid).c_str(), IpText(s.bsid).c_str(), YesNo(s.shab != 0),
            OwnerColumn(t, slot, true).c_str());
  }
}

void TableHeader(FILE* out) {
  fprintf(out, "%-15s  %5s  %-34s  %10s  %7s  %7s\n", "NODE", "HWID", "NAME", "VERSION", "SOURCES",
          "HEARD");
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
    if (t.name_known) text += " \"" + Printable(t.name) + "\"";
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
  text += " \"" + Printable(c.source.name) + "\"";
  if (c.kind == Change::kSourceChanged && c.old_name != c.source.name)
    text += " (was \"" + Printable(c.old_name) + "\")";
  if (c.kind != Change::kSourceRemoved) text += " " + IpText(c.source.fsid);
  return text;
}

}  // namespace

std::string IpText(uint32_t ip) {
  return FormatDottedAddress(ip).text;
}

std::string OwnerText(uint64_t owner) {
  char text[17];
  snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(owner));
  return text;
}

std::string UtcText(int64_t wall_ms) {
  time_t seconds = static_cast<time_t>(wall_ms / 1000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[80];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
           parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
           static_cast<int>(wall_ms % 1000));
  return text;
}

std::string EscapeField(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ';' || c == '\\' || c < 0x20 || c >= 0x7F) {
      char code[5];
      snprintf(code, sizeof code, "\\%03u", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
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
    TableTerminal(out, t, now);
  }
}

void PrintNetwork(FILE* out, const NetworkView& view, Format format, uint32_t now,
                  const std::vector<std::string>* listening) {
  if (format == Format::kJson) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [key, t] : view.terminals()) list.push_back(TerminalJson(t, now));
    nlohmann::ordered_json top;
    if (listening != nullptr) top["listening"] = *listening;
    top["terminals"] = list;
    fprintf(out, "%s\n", top.dump(2).c_str());
    return;
  }
  if (format == Format::kTable) {
    if (listening != nullptr)
      for (const std::string& line : *listening) fprintf(out, "%s\n", line.c_str());
    if (view.terminals().empty())
      fprintf(out, "(no terminal heard)\n");
    else
      TableHeader(out);
  }
  for (const auto& [key, t] : view.terminals()) {
    if (format == Format::kTable) {
      TableTerminal(out, t, now);
    } else {
      fprintf(out, "%s\n", NodeRecord('=', t).c_str());
      for (const auto& [slot, s] : t.Shown()) fprintf(out, "%s\n", SourceRecord('=', t, s).c_str());
    }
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
    fprintf(out, "%s\n", j.dump().c_str());
  }
  fflush(out);
}

}  // namespace ctl
