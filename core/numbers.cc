// 32-bit number conversion on top of strtoull/strtoll.
#include "core/numbers.h"

#include <cerrno>
#include <cstdlib>

uint32_t parse_number(const char* text, const char** end) {
  char* stop = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text, &stop, 0);
  if (end) *end = stop;
  bool negative = false;
  for (const char* p = text; p < stop; ++p) {
    if (*p == '-') negative = true;
    if (*p == '-' || *p == '+') break;
  }
  // strtoull already negated a minus value; take its magnitude back to check it.
  unsigned long long magnitude = negative ? 0ULL - value : value;
  if (errno == ERANGE || magnitude > 0xFFFFFFFFULL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

namespace {

int32_t Saturate(long long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t parse_signed(const char* text, const char** end) {
  char* stop = nullptr;
  long long value = strtoll(text, &stop, 0);
  if (end) *end = stop;
  return Saturate(value);
}

int32_t parse_decimal(const char* text) {
  return Saturate(strtoll(text, nullptr, 10));
}
