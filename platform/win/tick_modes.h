// The tick counter's modes (platform/tick.h) for the Windows sources, which
// cannot include platform/tick.h beside windows.h: both declare a global
// GetTickCount, with return types of different names. The system's own
// GetTickCount there is the real count; differences of it are real time.
#pragma once

#include <cstdint>

namespace tick {

uint32_t Now();
void UseOffset(uint32_t now_reads);
void UseManual(uint32_t start);
bool IsManual();
void Advance(uint32_t ms);

}  // namespace tick
