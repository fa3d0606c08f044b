// The outcome of the loop's waits and the receive path, logged once per
// change; see loop_health.h.
#include "core/loop_health.h"

#include <cstdint>

#include "platform/receive_ahead.h"
#include "state/identity.h"
#include "state/log.h"

namespace {

int g_error = 0;          // of the failures now in a row; 0 while waits work
uint32_t g_failures = 0;  // failed wait steps since the last one that worked
ReceivePath g_path = ReceivePath::kNone;

void LogPath(const ReceivePathStatus& now) {
  switch (now.path) {
    case ReceivePath::kAhead:
      log_message(LOG_LEVEL_INFO, "%s receive path: io_uring (datagrams received in the waits)\n",
                  SERVICE_NAME);
      break;
    case ReceivePath::kNone:
    case ReceivePath::kOff:
      log_message(LOG_LEVEL_INFO, "%s receive path: poll and recvmmsg (io_uring switched off)\n",
                  SERVICE_NAME);
      break;
    case ReceivePath::kPlain:
      log_message(LOG_LEVEL_INFO,
                  "%s receive path: plain reads (one message per server and pass)\n", SERVICE_NAME);
      break;
    case ReceivePath::kRefused:
      log_message(LOG_LEVEL_INFO, "%s receive path: poll and recvmmsg (io_uring refused err=%d)\n",
                  SERVICE_NAME, now.error);
      break;
    case ReceivePath::kDropped:
      log_message(LOG_LEVEL_WARNING,
                  "%s receive path: io_uring wait failed err=%d; poll and recvmmsg from now on\n",
                  SERVICE_NAME, now.error);
      break;
  }
}

}  // namespace

void loop_health_start() {
  g_error = 0;
  g_failures = 0;
  ReceivePathStatus now = receive_path();
  g_path = now.path;
  LogPath(now);
}

void loop_health_wait(int error) {
  ReceivePathStatus now = receive_path();
  if (now.path != g_path) {
    g_path = now.path;
    LogPath(now);
  }
  if (error == 0) {
    if (g_failures > 0) {
      log_message(LOG_LEVEL_INFO, "%s waits work again after %u failed\n", SERVICE_NAME,
                  unsigned(g_failures));
    }
    g_error = 0;
    g_failures = 0;
    return;
  }
  ++g_failures;
  if (error != g_error) {
    log_message(LOG_LEVEL_ERROR, "%s select() failed err=%d\n", SERVICE_NAME, error);
    g_error = error;
  }
}

bool loop_health_serving() {
  return g_failures == 0;
}
