// Allocation housekeeping.
#include "core/alloc_housekeeping.h"

// placeholder until the allocation service is built
void alloc_request_step(CMessage*, bool) {}

// placeholder until the allocation service is built
void alloc_housekeeping(uint32_t) {}
