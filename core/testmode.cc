// Test-mode sources.
#include "core/testmode.h"

// placeholder until test mode is built
void make_test_sources(NodeState&) {}
