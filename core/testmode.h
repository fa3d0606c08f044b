// Test mode: a node state of the daemon's own making, for runs without a
// routing daemon, fed through the ordinary routing-line parser.
#pragma once

#include "state/node_state.h"

// Fills the node's settings and its test sources from the test-mode settings.
void make_test_sources(NodeState& node);
