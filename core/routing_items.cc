// Item helpers of the routing-daemon text protocol.
#include "core/routing_items.h"

#include <cstring>

#include "core/numbers.h"

const char* skip_item(const char* cursor) {
  bool quoted = false;
  while (*cursor != '\0' && (quoted || *cursor != ' ')) {
    if (*cursor == '\\' && cursor[1] != '\0') {
      cursor += 2;
      continue;
    }
    if (*cursor == '"') quoted = !quoted;
    ++cursor;
  }
  while (*cursor == ' ') ++cursor;
  return cursor;
}

const char* find_key(const char* items, const char* key) {
  if (items == nullptr || key == nullptr) return nullptr;
  size_t length = strlen(key);
  for (const char* item = items; *item != '\0'; item = skip_item(item)) {
    if (strncmp(item, key, length) == 0 && item[length] == ':') return item + length + 1;
  }
  return nullptr;
}

void copy_value(char* destination, const char* value, size_t size) {
  if (size == 0) return;
  size_t stored = 0;
  bool quoted = false;
  for (const char* p = value; p != nullptr && *p != '\0' && stored < size - 1; ++p) {
    if (*p == ' ' && !quoted) break;
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (*p == '\\' && p[1] != '\0') ++p;
    destination[stored++] = *p;
  }
  destination[stored] = '\0';
}

uint32_t key_number(const char* items, const char* key, uint32_t fallback) {
  const char* value = find_key(items, key);
  return value ? parse_number(value) : fallback;
}

uint32_t parse_dotted(const char* text) {
  if (text == nullptr) return 0;
  if (*text == '"') ++text;
  const char* p = text;
  uint32_t result = static_cast<uint32_t>(parse_signed(p, &p));
  for (int i = 0; i < 3; ++i) {
    if (*p != '.') return 0;
    uint32_t part = static_cast<uint32_t>(parse_signed(p + 1, &p));
    result = (result << 8) | part;
  }
  return result;
}
