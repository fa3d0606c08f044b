// The checks of tolvanctl's arguments, each giving the one-line message that
// the program prints before it exits with status 64.
#pragma once

#include <cstdint>
#include <string>

namespace ctl {

// A node's IPv4 address in dotted form: not 0.0.0.0, not multicast or broadcast.
bool ParseNode(const std::string& text, uint32_t* ip, std::string* error);
// A source slot, 1 to 240 ("7", or "S007" as the adverts name it).
bool ParseSlot(const std::string& text, int* slot, std::string* error);
// A 64-bit owner id other than 0: decimal, or hexadecimal with 0x.
bool ParseOwner(const std::string& text, uint64_t* owner, std::string* error);
// The address of a local interface, in dotted form.
bool ParseInterface(const std::string& text, uint32_t* ip, std::string* error);
// A multicast group, GROUP or GROUP:PORT (the port stays as it was without one).
bool ParseGroup(const std::string& text, uint32_t* group, uint16_t* port, std::string* error);

}  // namespace ctl
