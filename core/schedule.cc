// The advertisement schedule.
#include "core/schedule.h"

// placeholder until the schedule is built
void schedule_start(uint32_t) {}

// placeholder until the schedule is built
void schedule_adverts(uint32_t) {}

// placeholder until the schedule is built
uint32_t schedule_wait(uint32_t) {
  return 1000;
}

// placeholder until the schedule is built
void note_node_change(uint32_t) {}

// placeholder until the schedule is built
void handle_full_request(CMessage*) {}
