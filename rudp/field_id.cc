// Field ids and message codes: four characters packed into 32 bits, the first
// character most significant, so that the id goes on the wire (big-endian) as
// its characters in reading order.
#include "rudp/msg2.h"

uint32_t MakeFieldId(const char* text) {
  uint32_t id = 0;
  if (text == nullptr) return 0;
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) {
    id |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (24 - 8 * i);
  }
  return id;
}

char* FieldIdToText(uint32_t id, char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(id >> (24 - 8 * i));
  out[4] = '\0';
  return out;
}
