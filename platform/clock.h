// The wall clock and the machine's name.
#pragma once

#include <cstddef>

struct LocalTime {
  unsigned year, month, day, hour, minute, second, millisecond;
};

// The local time now, to the millisecond.
LocalTime local_time_now();

// The machine's host name into `out`: its first `size` bytes, NUL-padded when
// shorter, with no NUL when it is `size` bytes or longer. Returns 0 or an errno
// code (then `out` is untouched).
int host_name(char* out, size_t size);
