// See args.h.
#include "tools/ctl/args.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "rudp/inet.h"

namespace ctl {

namespace {

// Four numbers of at most 255 joined by dots and nothing else; 0 otherwise.
uint32_t Dotted(const std::string& text) {
  if (text.find(':') != std::string::npos) return 0;
  return ParseDottedAddress(text.c_str());
}

bool Digits(const std::string& text, size_t from, int base) {
  if (from >= text.size()) return false;
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= '0' && c <= '9') ||
              (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ParseNode(const std::string& text, uint32_t* ip, std::string* error) {
  uint32_t address = Dotted(text);
  if (address == 0 || address >= 0xE0000000u) {
    *error = "unknown node address '" + text + "': give the node's IPv4 address, as 198.18.0.2";
    return false;
  }
  *ip = address;
  return true;
}

bool ParseSlot(const std::string& text, int* slot, std::string* error) {
  size_t from = !text.empty() && (text[0] == 'S' || text[0] == 's') ? 1 : 0;
  long value = Digits(text, from, 10) && text.size() - from <= 3
                   ? strtol(text.c_str() + from, nullptr, 10)
                   : 0;
  if (value < 1 || value > 240) {
    *error = "slot '" + text + "' is outside 1-240";
    return false;
  }
  *slot = static_cast<int>(value);
  return true;
}

bool ParseOwner(const std::string& text, uint64_t* owner, std::string* error) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  bool ok = hex ? Digits(text, 2, 16) : Digits(text, 0, 10) && (text.size() == 1 || text[0] != '0');
  uint64_t value = 0;
  if (ok) {
    errno = 0;
    value = strtoull(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
    ok = errno == 0 && value != 0;
  }
  if (ok) {
    *owner = value;
    return true;
  }
  *error = "malformed owner id '" + text +
           "': a 64-bit number other than 0, decimal or hexadecimal with 0x";
  if (!hex && Digits(text, 0, 16) && text.size() > 1)
    *error += " (for hexadecimal write 0x" + text + ")";
  return false;
}

bool ParseSeconds(const std::string& option, const std::string& text, double* seconds,
                  std::string* error) {
  char* end = nullptr;
  errno = 0;
  double value = text.empty() ? NAN : strtod(text.c_str(), &end);
  bool ok = end != nullptr && *end == 0 && errno == 0 && std::isfinite(value) && value >= 0.001 &&
            value <= 4294967.0;
  if (!ok) {
    *error = option + " '" + text +
             "' is not a duration: give seconds from 0.001 to 4294967 (about 49.7 days)";
    return false;
  }
  *seconds = value;
  return true;
}

bool ParseWhole(const std::string& option, const std::string& text, long low, long high,
                long* value, std::string* error) {
  bool negative = !text.empty() && text[0] == '-';
  long v = 0;
  bool ok = Digits(text, negative ? 1 : 0, 10) && text.size() <= 19;
  if (ok) {
    errno = 0;
    v = strtol(text.c_str(), nullptr, 10);
    ok = errno == 0 && v >= low && v <= high;
  }
  if (!ok) {
    *error = option + " '" + text + "' is outside the range: give a whole number from " +
             std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  *value = v;
  return true;
}

std::string Suggest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t best_distance = 3;
  for (const std::string& c : candidates) {
    if (!word.empty() && c.rfind(word, 0) == 0) return c;
    // Levenshtein distance, one row at a time.
    std::vector<size_t> row(c.size() + 1);
    for (size_t j = 0; j <= c.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= word.size(); ++i) {
      size_t diagonal = row[0];
      row[0] = i;
      for (size_t j = 1; j <= c.size(); ++j) {
        size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (word[i - 1] != c[j - 1])});
        diagonal = up;
      }
    }
    if (row[c.size()] < best_distance) {
      best_distance = row[c.size()];
      best = c;
    }
  }
  return best;
}

bool ParseInterface(const std::string& text, uint32_t* ip, std::string* error) {
  uint32_t address = Dotted(text);
  if (address == 0 || address >= 0xE0000000u) {
    *error = "bad interface address '" + text + "': give a local IPv4 address, as 198.18.0.1";
    return false;
  }
  *ip = address;
  return true;
}

bool ParseGroup(const std::string& text, uint32_t* group, uint16_t* port, std::string* error) {
  size_t colon = text.find(':');
  uint32_t address = Dotted(text.substr(0, colon));
  long value = *port;
  if (colon != std::string::npos)
    value = Digits(text, colon + 1, 10) && text.size() - colon <= 6
                ? strtol(text.c_str() + colon + 1, nullptr, 10)
                : 0;
  if (address < 0xE0000000u || address > 0xEFFFFFFFu || value < 1 || value > 65535) {
    *error = "bad group '" + text + "': a multicast address, optionally with :PORT";
    return false;
  }
  *group = address;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace ctl
