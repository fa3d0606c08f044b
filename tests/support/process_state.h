// Process state back to its start before every test case, so that a test
// program passes when run whole and in any order, not only with a process per
// case. The modules are reset from the bottom layer up.
#pragma once

#include <cstdint>

// Where every test's tick counter starts: close to the wrap, so that wrap
// faults show in ordinary runs.
constexpr uint32_t kTestTickStart = 0xFFFFFFFFu - 300000u + 1u;

void ResetProcessState();
// Registers a listener that calls ResetProcessState before each test case.
void ResetProcessStateBeforeEachTest();
