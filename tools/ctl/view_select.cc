// See view_select.h.
#include "tools/ctl/view_select.h"

#include <algorithm>
#include <cctype>

#include "tools/ctl/browse_output.h"
#include "tools/ctl/os.h"

namespace ctl {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

bool HasSourceEvent(Change::Kind kind) {
  return kind == Change::kSourceAdded || kind == Change::kSourceRemoved ||
         kind == Change::kSourceChanged || kind == Change::kOwnerChanged;
}

}  // namespace

bool ParseSort(const std::string& text, Sort* sort, std::string* error) {
  static const std::pair<const char*, Sort> kKeys[] = {{"address", Sort::kAddress},
                                                       {"name", Sort::kName},
                                                       {"hwid", Sort::kHwid},
                                                       {"heard", Sort::kHeard}};
  for (const auto& [name, key] : kKeys) {
    if (text == name) {
      *sort = key;
      return true;
    }
  }
  *error = "unknown sort key '" + text + "': one of address, name, hwid or heard";
  return false;
}

bool PatternMatches(const std::string& pattern, const std::string& text) {
  if (pattern.find_first_of("*?[") != std::string::npos) return ShellPatternMatches(pattern, text);
  return Lower(text).find(Lower(pattern)) != std::string::npos;
}

bool NodeSelected(const Selection& s, const Terminal& t) {
  if (s.node.empty()) return true;
  return PatternMatches(s.node, IpText(t.address)) ||
         (t.name_known && PatternMatches(s.node, t.name));
}

bool SourceSelected(const Selection& s, const SourceInfo& source) {
  return s.source.empty() || PatternMatches(s.source, source.name) ||
         (!source.label.empty() && PatternMatches(s.source, source.label));
}

std::vector<const Terminal*> SelectTerminals(const NetworkView& view, const Selection& s,
                                             uint32_t now) {
  std::vector<const Terminal*> list;
  for (const auto& [key, t] : view.terminals()) {
    if (!NodeSelected(s, t)) continue;
    if (!s.source.empty()) {
      const auto& shown = t.Shown();
      if (std::none_of(shown.begin(), shown.end(),
                       [&](const auto& entry) { return SourceSelected(s, entry.second); }))
        continue;
    }
    list.push_back(&t);
  }
  // The view's own order (address, HWID) breaks every tie.
  auto rank = [&](const Terminal* a, const Terminal* b) {
    switch (s.sort) {
      case Sort::kAddress:
        return false;
      case Sort::kName:
        if (a->name_known != b->name_known) return a->name_known;
        return Lower(a->name) < Lower(b->name);
      case Sort::kHwid:
        return a->hwid < b->hwid;
      case Sort::kHeard:
        return static_cast<uint32_t>(now - a->last_heard) <
               static_cast<uint32_t>(now - b->last_heard);
    }
    return false;
  };
  std::stable_sort(list.begin(), list.end(), rank);
  return list;
}

bool ChangeSelected(const Selection& s, const Change& change) {
  if (!NodeSelected(s, change.terminal)) return false;
  if (s.source.empty()) return true;
  return HasSourceEvent(change.kind) && SourceSelected(s, change.source);
}

}  // namespace ctl
