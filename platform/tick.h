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

// The counter again, under a name of its own for the sources that also see
// the system's GetTickCount (Windows: platform/win/tick_modes.h).
uint32_t Now();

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

// Manual mode: a function called after every Advance, on the thread that
// advanced, with the readings before and after (null: none). Whole-daemon
// tests on simulated time use it to act and look at the daemon's state
// between two passes of its loop, on the loop's own thread.
using AdvanceHook = void (*)(uint32_t from, uint32_t to);
void SetAdvanceHook(AdvanceHook hook);

}  // namespace tick
