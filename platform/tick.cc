// The tick counter's modes over the platform's own count (tick_source.h).
#include "platform/tick.h"

#include <atomic>

#include "platform/tick_source.h"

namespace {

enum Mode { kReal, kOffset, kManual };
using AdvanceHookFn = void (*)(uint32_t, uint32_t);

// The daemon reads the counter on its own thread while a test or a control
// handler may drive it from another: plain atomics, no locks.
std::atomic<int> g_mode{kReal};
std::atomic<uint32_t> g_offset{0};  // added to the monotonic count (offset mode)
std::atomic<uint32_t> g_manual{0};  // the frozen value (manual mode)
std::atomic<AdvanceHookFn> g_hook{nullptr};

uint32_t MonotonicMs() {
  return tick_source_ms();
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

uint32_t Now() {
  return GetTickCount();
}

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

bool IsManual() {
  return g_mode.load() == kManual;
}

void Set(uint32_t value) {
  if (IsManual()) {
    g_manual = value;
  } else {
    g_offset = value - MonotonicMs();
    g_mode = kOffset;
  }
}

void SetAdvanceHook(AdvanceHook hook) {
  g_hook = hook;
}

void Advance(uint32_t ms) {
  if (IsManual()) {
    uint32_t from = g_manual.fetch_add(ms);
    if (AdvanceHook hook = g_hook.load()) hook(from, from + ms);
  } else {
    g_offset += ms;
    g_mode = kOffset;
  }
}

}  // namespace tick
