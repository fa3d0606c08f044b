// The items of a routing-daemon line: KEY:value pairs separated by spaces.
// In a value a backslash takes the next character literally and double quotes
// enclose text that may hold spaces; the quotes are not part of the value.
// Every function works on NUL-terminated text and never reads past its NUL.
#pragma once

#include <cstddef>
#include <cstdint>

// Past one item (spaces and escapes inside quotes included) and the spaces after it.
const char* skip_item(const char* cursor);
// The value of the first item named exactly `key` (followed by ':'), or null.
const char* find_key(const char* items, const char* key);
// Copies one value (unquoted, unescaped) into a field of `size` bytes: at most
// size - 1 characters and a NUL. A null or empty value stores an empty field.
void copy_value(char* destination, const char* value, size_t size);
// The key's value as an unsigned number (core/numbers.h), `fallback` when absent.
uint32_t key_number(const char* items, const char* key, uint32_t fallback);
// A dotted IPv4 address "a.b.c.d" in host order, first number most
// significant; one leading double quote is skipped. Each part is a signed
// base-0 number and is not limited to 255 (it spills into the part before).
// Fewer than four parts, or null, read 0.
uint32_t parse_dotted(const char* text);
