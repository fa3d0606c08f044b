// Housekeeping of the source allocations: answering allocation requests,
// ending lapsed allocations and announcing the allocations periodically.
#pragma once

#include <cstdint>

class CMessage;

// The allocation step of the message servicing: decides the request in `msg`
// and answers it when needed (after the test-mode delay when with_delay).
void alloc_request_step(CMessage* msg, bool with_delay);
// Every pass, before the terminal ageing.
void alloc_housekeeping(uint32_t now);
