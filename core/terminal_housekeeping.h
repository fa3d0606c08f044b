// Housekeeping of the terminal table: ageing it about every 12 s, at the very
// end of every pass of the loop.
#pragma once

#include <cstdint>

void terminal_ageing(uint32_t now);
