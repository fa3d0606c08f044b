// Resets of every module with process state, in layer order.
#include "tests/support/process_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "alloc/alloc_advert.h"
#include "alloc/alloc_mirror.h"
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

// Empties the test process's own key store (never one set from outside), so
// that a case sees no mirror that an earlier case of the same run left.
void EmptyPrivateKeyStore() {
  const char* root = getenv("TOLVAN_KEYSTORE_ROOT");
  static const char kPrivate[] = "/tmp/tolvan-test-keystore-";
  if (root == nullptr || strncmp(root, kPrivate, sizeof kPrivate - 1) != 0) return;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

class ResetListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ResetProcessState(); }
};

}  // namespace

void ResetProcessState() {
  tick::UseOffset(kTestTickStart);
  watchdog_reset();
  log_reset();
  log_repeats_reset();
  options_reset();  // the settings too
  rudp_msg_version = 2;
  node_state_init();
  SetAllocationAdvertSender(nullptr);
  routing_parser_reset();
  multicast_reset();
  schedule_reset();
  alloc_housekeeping_start(0);
  ResetAllocationMirror();
  EmptyPrivateKeyStore();
  runtime_reset();
}

void ResetProcessStateBeforeEachTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetListener);
}
