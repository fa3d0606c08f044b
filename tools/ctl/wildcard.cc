// See wildcard.h.
#include "tools/ctl/wildcard.h"

#include <cstddef>

namespace ctl {

namespace {

unsigned char Fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Matches `c` against the set that starts after the '[' at `p`; the set's
// end in `*end`. False with `*end` npos when the set has no closing ']'.
bool InSet(const std::string& pattern, size_t p, unsigned char c, size_t* end) {
  bool negated = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
  if (negated) ++p;
  bool found = false;
  for (bool first = true; p < pattern.size(); first = false) {
    if (pattern[p] == ']' && !first) {
      *end = p + 1;
      return found != negated;
    }
    if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
    unsigned char low = static_cast<unsigned char>(pattern[p++]);
    unsigned char high = low;
    if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
      ++p;
      if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
      high = static_cast<unsigned char>(pattern[p++]);
    }
    if ((low <= c && c <= high) || (Fold(low) <= Fold(c) && Fold(c) <= Fold(high))) found = true;
  }
  *end = std::string::npos;
  return false;
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& text) {
  // Greedy '*' with one point to come back to: the last star tried and the
  // text position it has eaten up to.
  size_t p = 0, t = 0;
  size_t star = std::string::npos, star_text = 0;
  while (t < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[t]);
    if (p < pattern.size()) {
      char op = pattern[p];
      if (op == '*') {
        star = ++p;
        star_text = t;
        continue;
      }
      if (op == '?') {
        ++p, ++t;
        continue;
      }
      if (op == '[') {
        size_t end = 0;
        bool in = InSet(pattern, p + 1, c, &end);
        if (end == std::string::npos) {
          if (c == '[') {  // no closing ']': a plain '['
            ++p, ++t;
            continue;
          }
        } else if (in) {
          p = end, ++t;
          continue;
        }
      } else {
        if (op == '\\' && p + 1 < pattern.size()) ++p;
        if (Fold(static_cast<unsigned char>(pattern[p])) == Fold(c)) {
          ++p, ++t;
          continue;
        }
      }
    }
    if (star == std::string::npos) return false;
    p = star;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace ctl
