// Resets of every module with process state, in layer order.
#include "tests/support/process_state.h"

#include <gtest/gtest.h>

#include "alloc/alloc_advert.h"
#include "core/alloc_housekeeping.h"
#include "core/multicast.h"
#include "core/options.h"
#include "core/routing_parser.h"
#include "core/schedule.h"
#include "platform/tick.h"
#include "platform/watchdog.h"
#include "rudp/rudp_layers.h"
#include "service/runtime.h"
#include "state/log.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace {

class ResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetProcessState(); }
};

}  // namespace

void ResetProcessState() {
  tick::UseOffset(kTestTickStart);
  watchdog_reset();
  log_reset();
  options_reset();  // the settings too
  rudp_msg_version = 2;
  node_state_init();
  SetAllocationAdvertSender(nullptr);
  routing_parser_reset();
  multicast_reset();
  schedule_reset();
  alloc_housekeeping_start(0);
  runtime_reset();
}

void ResetProcessStateBeforeEachTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
}
