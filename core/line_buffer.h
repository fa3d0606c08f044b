// Reassembly of routing-daemon text into lines, in one buffer of 560 bytes:
// room for 559 bytes of pending text and a NUL.
//
// Received bytes are appended behind the pending text; complete lines are cut
// off in place. A line ends at a carriage return or a line feed; a run of line
// ends yields no empty lines. A NUL byte stops the cutting: the text from the
// current line on stays pending. Pending text that fills the whole buffer
// leaves no room, which the reader takes as a broken link.
#pragma once

#include <cstddef>

constexpr size_t kLineBufferSize = 560;

struct LineBuffer {
  char data[kLineBufferSize];
  size_t start;  // the pending span [start, end); data[end] is NUL
  size_t end;
};

// Drops all pending text.
void line_buffer_clear(LineBuffer& buffer);
// Moves the pending text to the front; returns where to receive into and
// stores in `room` how many bytes fit behind it (0 when the buffer is full).
char* line_buffer_space(LineBuffer& buffer, size_t* room);
// Extends the pending text by `count` received bytes.
void line_buffer_commit(LineBuffer& buffer, size_t count);
// The next complete line (NUL-terminated, without its line end), or null when
// what is pending is no complete line.
char* line_buffer_next(LineBuffer& buffer);
