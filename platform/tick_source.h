// The system's own millisecond count, behind the tick counter's modes
// (platform/tick.h): one source per platform, read by nothing else.
#pragma once

#include <cstdint>

// Milliseconds of a clock that never steps back, truncated to 32 bits: the
// count wraps after 2^32 ms, as the tick counter does.
uint32_t tick_source_ms();
