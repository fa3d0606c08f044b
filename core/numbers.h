// Number conversion of untrusted text, with the C library's rules but always
// on 32 bits, so a value reads the same on every platform:
//
// parse_number: unsigned, base 0 (decimal, 0x hexadecimal, 0 octal), leading
//   blanks and a sign accepted (a minus negates modulo 2^32); a value too large
//   for 32 bits reads 0xFFFFFFFF. Text that does not begin with a number reads 0.
// parse_signed: the same notation, signed; out-of-range values saturate.
// parse_decimal: signed decimal only; out-of-range values saturate.
//
// Each stops at the first character that cannot belong to the number and, when
// `end` is given, stores where it stopped (the start when nothing was read).
#pragma once

#include <cstdint>

uint32_t parse_number(const char* text, const char** end = nullptr);
int32_t parse_signed(const char* text, const char** end = nullptr);
int32_t parse_decimal(const char* text);
