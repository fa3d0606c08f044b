// The millisecond tick counter: a 32-bit count that wraps after 2^32 ms.
//
// Production reads the plain monotonic clock, so the expiry ticks the daemon
// publishes compare with the machine's own count. Tests drive the counter
// instead: shifted close to the wrap, or frozen and moved by hand, so that
// time-outs and the wrap show without sleeping. Elapsed times are always
// unsigned differences of two readings.
#pragma once

#include <cstdint>

// The current tick count in milliseconds.
uint32_t GetTickCount();

namespace tick {

// Plain monotonic milliseconds (the default).
void UseReal();
// Real time, shifted so that the counter reads `now_reads` at this moment.
void UseOffset(uint32_t now_reads);
// Frozen at `start`; only Set and Advance move it.
void UseManual(uint32_t start);
// True while the counter is frozen (manual mode).
bool IsManual();
// Manual mode: set the counter, or move it forward by `ms` (wrapping).
// In the other modes both shift the offset by the same amount.
void Set(uint32_t value);
void Advance(uint32_t ms);

}  // namespace tick
