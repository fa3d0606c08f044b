// Which terminals and sources a listing shows, and in what order: the
// filters by node and by source name and the sort order of `tolvanctl
// browse`, for networks too large to read whole.
//
// A pattern with '*', '?' or '[' is a shell pattern (fnmatch) matched against
// the whole text; any other pattern matches where the text contains it. Both
// ignore case. A node pattern matches the node's address or its name; a
// source pattern the source's name or its label.
#pragma once

#include <string>
#include <vector>

#include "tools/ctl/network_view.h"

namespace ctl {

enum class Sort { kAddress, kName, kHwid, kHeard };

struct Selection {
  std::string node;    // empty: every node
  std::string source;  // empty: every source (and nodes without sources)
  Sort sort = Sort::kAddress;
};

// Reads a sort key: "address", "name", "hwid" or "heard" (most recent first).
bool ParseSort(const std::string& text, Sort* sort, std::string* error);

bool PatternMatches(const std::string& pattern, const std::string& text);
bool NodeSelected(const Selection& s, const Terminal& t);
bool SourceSelected(const Selection& s, const SourceInfo& source);

// The terminals to list, in order. With a source pattern, a terminal is listed
// only when one of its shown sources matches.
std::vector<const Terminal*> SelectTerminals(const NetworkView& view, const Selection& s,
                                             uint32_t now);
// A watch event passes the same filters: node events by their node, source
// events by node and source.
bool ChangeSelected(const Selection& s, const Change& change);

}  // namespace ctl
