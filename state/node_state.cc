// The run's one node state, the values kept beside it, and its reset.
#include "state/node_state.h"

#include <cstring>

#include "state/settings.h"

NodeState g_node;
bool node_state_valid = false;
uint32_t ADTS = 0;
uint32_t SACE = 0;

void node_state_reset(NodeState& node) {
  memset(&node, 0, sizeof node);
  node.UDPC = kDefaultUDPC;
  node.UDPA = kDefaultUDPA;
  node.ADIP = kDefaultADIP;
  node.sac_adv_period = sac_adv_period;
}

void node_state_init() {
  node_state_reset(g_node);
  node_state_valid = false;
  ADTS = SACE = 0;
}
