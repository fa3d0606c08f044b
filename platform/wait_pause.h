// The pause after a failed wait, the same rule for every backend of
// platform/wait.h: kFailPauseFirstMs, doubling with each failure in a row up
// to kFailPauseMostMs, and never longer than the wait's own time-out.
#pragma once

#include <cstdint>

// The pause after the failure that follows `failures_in_a_row` earlier ones.
uint32_t wait_failure_pause_ms(uint32_t failures_in_a_row, uint32_t timeout_ms);
