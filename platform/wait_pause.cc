#include "platform/wait_pause.h"

#include "platform/wait.h"

uint32_t wait_failure_pause_ms(uint32_t failures_in_a_row, uint32_t timeout_ms) {
  const uint32_t shift = failures_in_a_row < 7 ? failures_in_a_row : 7;
  uint32_t pause = kFailPauseFirstMs << shift;
  if (pause > kFailPauseMostMs) pause = kFailPauseMostMs;
  return pause > timeout_ms ? timeout_ms : pause;
}
