// Terminal-table housekeeping.
#include "core/terminal_housekeeping.h"

// placeholder until the terminal table is built
void terminal_ageing(uint32_t) {}
