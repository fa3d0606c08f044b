// The advertisement schedule: decides from the tick counter when the node
// sends its short and full adverts, when it accepts a request for its full
// information, when it moves its multicast memberships, and how long each
// pass of the loop may wait. Every step takes `now`, the tick count read once
// at the top of the pass.
#pragma once

#include <cstdint>

class CMessage;

// Before the first pass of the loop.
void schedule_start(uint32_t now);
// Every pass, before the wait: may send an advert and rejoin the group.
void schedule_adverts(uint32_t now);
// The wait of this pass in ms, 20 to 1000.
uint32_t schedule_wait(uint32_t now);
// A routing line changed the node state.
void note_node_change(uint32_t now);
// A server or spy message asked for the node's full information.
void handle_full_request(CMessage* msg);
