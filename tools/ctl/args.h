// The checks of tolvanctl's arguments, each giving the one-line message that
// the program prints before it exits with status 64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// A node's IPv4 address in dotted form: not 0.0.0.0, not multicast or broadcast.
bool ParseNode(const std::string& text, uint32_t* ip, std::string* error);
// A source slot, 1 to 240 ("7", or "S007" as the adverts name it).
bool ParseSlot(const std::string& text, int* slot, std::string* error);
// A 64-bit owner id other than 0: decimal, or hexadecimal with 0x (the form
// tolvanctl prints owners in, "0x00C0FFEE00000001"). Digits with a leading
// zero but no 0x, and hexadecimal digits without it, are refused with a hint:
// read either way they would name another owner than the one meant.
bool ParseOwner(const std::string& text, uint64_t* owner, std::string* error);
// A duration in seconds for `option`: a finite number from 0.001 up to
// 4294967 (the millisecond tick count's 2^32 ms); nan, inf, 1e308 and words
// are refused with the range in words.
bool ParseSeconds(const std::string& option, const std::string& text, double* seconds,
                  std::string* error);
// A whole number from `low` to `high` for `option`, the range said in words.
bool ParseWhole(const std::string& option, const std::string& text, long low, long high,
                long* value, std::string* error);
// The candidate nearest to a mistyped word (at most two edits, or a prefix of
// one candidate); empty when none is near enough.
std::string Suggest(const std::string& word, const std::vector<std::string>& candidates);
// The address of a local interface, in dotted form.
bool ParseInterface(const std::string& text, uint32_t* ip, std::string* error);
// A multicast group, GROUP or GROUP:PORT (the port stays as it was without one).
bool ParseGroup(const std::string& text, uint32_t* group, uint16_t* port, std::string* error);

}  // namespace ctl
