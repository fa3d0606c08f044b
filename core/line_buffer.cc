// Line reassembly in place.
#include "core/line_buffer.h"

#include <cstring>

namespace {

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

void line_buffer_clear(LineBuffer& buffer) {
  buffer.start = 0;
  buffer.end = 0;
  buffer.data[0] = '\0';
}

char* line_buffer_space(LineBuffer& buffer, size_t* room) {
  size_t pending = buffer.end - buffer.start;
  memmove(buffer.data, buffer.data + buffer.start, pending);
  buffer.start = 0;
  buffer.end = pending;
  buffer.data[pending] = '\0';
  *room = kLineBufferSize - 1 - pending;
  return buffer.data + pending;
}

void line_buffer_commit(LineBuffer& buffer, size_t count) {
  buffer.end += count;
  buffer.data[buffer.end] = '\0';
}

char* line_buffer_next(LineBuffer& buffer) {
  while (buffer.start < buffer.end && IsLineEnd(buffer.data[buffer.start])) ++buffer.start;
  char* line = buffer.data + buffer.start;
  char* stop = line + strcspn(line, "\r\n");  // at a line end, or at a NUL
  if (*stop == '\0') return nullptr;
  *stop = '\0';
  buffer.start = static_cast<size_t>(stop - buffer.data) + 1;
  while (buffer.start < buffer.end && IsLineEnd(buffer.data[buffer.start])) ++buffer.start;
  return line;
}
