// The tick source on Windows: the system's own GetTickCount, milliseconds
// since boot, which wraps at 2^32 as the daemon's counter does. This file
// names the system function; platform/tick.h's counter of the same name is
// kept out of it.
#include "platform/tick_source.h"

#include <windows.h>

uint32_t tick_source_ms() {
  return static_cast<uint32_t>(::GetTickCount());
}
