// See args.h.
#include "tools/ctl/args.h"

#include <errno.h>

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
  bool ok = hex ? Digits(text, 2, 16) : Digits(text, 0, 10);
  uint64_t value = 0;
  if (ok) {
    errno = 0;
    value = strtoull(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
    ok = errno == 0 && value != 0;
  }
  if (!ok) {
    *error = "malformed owner id '" + text +
             "': a 64-bit number other than 0, decimal or hexadecimal with 0x";
    return false;
  }
  *owner = value;
  return true;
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
