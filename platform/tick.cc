#include "platform/tick.h"

#include <time.h>

#include <atomic>

namespace {

enum Mode { kReal, kOffset, kManual };

// The daemon reads the counter on its own thread while a test or a control
// handler may drive it from another: plain atomics, no locks.
std::atomic<int> g_mode{kReal};
std::atomic<uint32_t> g_offset{0};  // added to the monotonic count (offset mode)
std::atomic<uint32_t> g_manual{0};  // the frozen value (manual mode)

uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

}  // namespace

uint32_t GetTickCount() {
  switch (g_mode.load()) {
    case kManual:
      return g_manual.load();
    case kOffset:
      return MonotonicMs() + g_offset.load();
    default:
      return MonotonicMs();
  }
}

namespace tick {

void UseReal() {
  g_mode = kReal;
  g_offset = 0;
}

void UseOffset(uint32_t now_reads) {
  g_offset = now_reads - MonotonicMs();
  g_mode = kOffset;
}

void UseManual(uint32_t start) {
  g_manual = start;
  g_mode = kManual;
}

bool IsManual() { return g_mode.load() == kManual; }

void Set(uint32_t value) {
  if (IsManual()) {
    g_manual = value;
  } else {
    g_offset = value - MonotonicMs();
    g_mode = kOffset;
  }
}

void Advance(uint32_t ms) {
  if (IsManual()) {
    g_manual += ms;
  } else {
    g_offset += ms;
    g_mode = kOffset;
  }
}

}  // namespace tick
