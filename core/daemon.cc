// The daemon's start-up, its run loop and its stop.
//
// Start-up runs in a fixed order (options, the system's sockets, the
// one-daemon-per-namespace lock, routing link, node state, endpoints,
// request, schedule, test sources) and shut-down releases in reverse. Each
// pass of the loop reads the tick counter once and hands that `now` to every
// step.
#include "core/daemon.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "core/alloc_housekeeping.h"
#include "core/endpoints.h"
#include "core/line_buffer.h"
#include "core/loop_health.h"
#include "core/multicast.h"
#include "core/options.h"
#include "core/routing_link.h"
#include "core/routing_parser.h"
#include "core/schedule.h"
#include "core/terminal_housekeeping.h"
#include "core/testmode.h"
#include "platform/event.h"
#include "platform/instance_lock.h"
#include "platform/socket.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "platform/watchdog.h"
#include "rudp/inet.h"
#include "rudp/receive_batch.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/node_state.h"
#include "state/settings.h"

namespace {

constexpr uint32_t kConnectRetryMs = 7500;

struct Run {
  Event* stop;
  LineBuffer* lines;
  CInetSocket routing;  // the routing link, closed while down
  int start_error = 0;  // the code of the failed start-up step
  int unwaited = 0;     // passes in a row that skipped the wait
};

bool LinkUp(const Run& run) {
  return run.routing.GetHandle() >= 0;
}

// Start-up: waits for the routing daemon until it answers; false when the
// stop event came first.
bool ConnectAtStart(Run& run) {
  while (routing_connect(run.routing, 0, 0) != 0) {
    log_message(LOG_LEVEL_INFO, "%s connecting to bmrd...\n", SERVICE_NAME);
    if (watchdog_wait_event(run.stop, kConnectRetryMs)) return false;
  }
  return true;
}

// Pass step 1: one attempt, no waiting, while the link is down.
void Reconnect(Run& run) {
  if (testmode || LinkUp(run)) return;
  if (routing_connect(run.routing, 0, 0) != 0) return;
  line_buffer_clear(*run.lines);
  routing_send(run.routing, kRoutingRequest);
}

void DropLink(Run& run) {
  routing_close(run.routing);
}

// Reads what the routing daemon sent and applies every complete line.
void ReadRoutingLines(Run& run, uint32_t now) {
  size_t room = 0;
  char* space = line_buffer_space(*run.lines, &room);
  errno = 0;
  int count = routing_receive(run.routing, space, static_cast<int>(room));
  if (count <= 0) {
    log_message(LOG_LEVEL_ERROR, "%s: recv() failed err=%d\n", SERVICE_NAME, errno);
    DropLink(run);
    count = 0;
    // The changes of a block cut off with the link are announced now; the
    // next connection's lines stand on their own.
    if (routing_block_lost()) {
      note_node_change(now);
      node_state_valid = true;
    }
  }
  line_buffer_commit(*run.lines, static_cast<size_t>(count));
  while (char* line = line_buffer_next(*run.lines)) {
    if (parse_routing_line(g_node, line)) {
      note_node_change(now);
      node_state_valid = true;
    }
  }
  // Multicasts leave the interface the routing daemon named from the first
  // one on (a block's lines too, before its END): the memberships follow at
  // the next slot check, but a reply sent meanwhile must not take the route
  // of the default gateway.
  (void)point_client_at(ep_client, g_node.INIP);
}

uint32_t Least(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

// Wait step of a pass: waits for input, the stop event or the schedule's next
// time; false on the stop event. Marks the readable sockets in `ready`;
// `count` is the number found readable (-1 when the wait or the poll failed).
bool WaitForInput(Run& run, const int* fds, uint32_t now, bool input, bool* ready, int* count) {
  uint32_t wait = input ? 0 : schedule_wait(now);
  uint32_t ping_due = watchdog_due_in(now);  // no wait outlasts the next ping
  wait = Least(wait, ping_due);
  // After a reply a brief wait lets the requester run, then the mirror follows.
  WaitResult woke = wait > 0 && alloc_mirror_put_off()
                        ? wait_for_input_us(run.stop, fds, 3, kMirrorDelayUs, ready)
                        : wait_for_input(run.stop, fds, 3, wait, ready);
  if (woke == WaitResult::kStop) {
    printf("ServiceStopEvent received\n");
    fflush(stdout);
    return false;
  }
  // The wait's own poll tells what is readable; after a time-out with no
  // input known the sockets are polled once more. A failed wait has paused
  // already; it is not followed by a poll that would fail the same way.
  if (woke == WaitResult::kFailed) {
    *count = -1;
  } else {
    *count = woke == WaitResult::kTimeout && !input ? poll_ready(fds, 3, ready) : 1;
  }
  loop_health_wait(*count < 0 ? (errno != 0 ? errno : EIO) : 0);
  return true;
}

// One pass of the loop; false when the stop event ended it.
bool Pass(Run& run) {
  Reconnect(run);
  uint32_t now = GetTickCount();
  // The service manager's keep-alive, when it asked for one; not while the
  // loop's waits fail.
  if (loop_health_serving()) watchdog_pass(now);
  schedule_adverts(now);

  int fds[3] = {endpoints_server_fd(), endpoints_spy_fd(), run.routing.GetHandle()};
  bool pending[2] = {endpoints_server_pending(), endpoints_spy_pending()};
  bool backlog[2] = {endpoints_server_backlog(), endpoints_spy_backlog()};
  bool input = pending[0] || pending[1] || backlog[0] || backlog[1];
  bool ready[3] = {};
  int count = 1;
  // While a batch read ahead still holds messages, or the last read of a
  // socket found a backlog, the pass neither waits nor polls: it takes the
  // next message, reading the socket again when its batch is empty (nothing
  // there is no error). The stop event, the routing link and the other socket
  // are looked at again after kReceiveBatch such passes in a row at the most.
  if (input && run.unwaited < kReceiveBatch) {
    ++run.unwaited;
    ready[0] = backlog[0];
    ready[1] = backlog[1];
  } else {
    run.unwaited = 0;
    if (!WaitForInput(run, fds, now, input, ready, &count)) return false;
  }
  if (count > 0) {
    // Lines are stamped when they are read: the full advert that follows a
    // change is due a second after it arrived, not after the pass began.
    if (ready[2]) ReadRoutingLines(run, GetTickCount());
    endpoints_service(ready[0] || pending[0], ready[1] || pending[1]);
    // The handlers may have waited for acknowledgements; the clock is read
    // again only when a watchdog is to be kept alive.
    if (watchdog_due_in(now) != kNoWatchdog) watchdog_pass(GetTickCount());
  }
  alloc_housekeeping(now);
  terminal_ageing(now);
  log_repeats_flush();
  return true;
}

// Start-up steps after the routing link; false when the run cannot start.
bool Start(Run& run) {
  node_state_reset(g_node);
  multicast_reset();
  if (endpoints_open(&run.start_error) != 0) return false;
  loop_health_start();
  if (LinkUp(run)) routing_send(run.routing, kRoutingRequest);
  schedule_start(GetTickCount());
  if (testmode) {
    make_test_sources(g_node);
    (void)point_client_at(ep_client, g_node.INIP);
    node_state_valid = true;
  }
  return true;
}

// One daemon per network namespace; false (after saying why) when another
// one runs here already. A lock that cannot be made at all does not stop the
// start.
bool TakeInstanceLock(int* start_error) {
  int err = instance_lock_take(SERVICE_NAME);
  if (err == EADDRINUSE) {
    *start_error = err;
    log_message(LOG_LEVEL_ERROR,
                "%s is already running in this network namespace; a second daemon would "
                "share its ports, so this one does not start.\n",
                SERVICE_NAME);
    return false;
  }
  if (err != 0) {
    log_message(LOG_LEVEL_WARNING, "%s: cannot check for another daemon here err=%d\n",
                SERVICE_NAME, err);
  }
  return true;
}

// Everything after the options, while the instance lock is held.
int RunLocked(Event* stop_event, int* start_error) {
  if (int error = wait_prepare(); error != 0) {
    log_message(LOG_LEVEL_ERROR, "%s CreateEvent failed.\n", SERVICE_NAME);
    *start_error = error;
    return 1;
  }
  Run run{stop_event, new (std::nothrow) LineBuffer, {}};
  if (run.lines == nullptr) {
    log_message(LOG_LEVEL_ERROR, "%s out of memory\r\n", SERVICE_NAME);
    *start_error = ENOMEM;
    return 1;
  }
  line_buffer_clear(*run.lines);
  int result = 0;
  if (!testmode && !ConnectAtStart(run)) {
    result = 0;
  } else if (!Start(run)) {
    result = 1;
    *start_error = run.start_error;
  } else {
    while (Pass(run)) {
    }
    log_repeats_flush(true);
    endpoints_close();
  }
  DropLink(run);
  delete run.lines;
  return result;
}

}  // namespace

int daemon_run(int argc, char** argv, Event* stop_event, int* start_error) {
  int ignored = 0;
  if (start_error == nullptr) start_error = &ignored;
  *start_error = 0;
  parse_options(argc, argv);
  if (int error = socket_startup(); error != 0) {
    log_message(LOG_LEVEL_ERROR, "%s Windows Sockets 2.0 required.\n", SERVICE_NAME);
    *start_error = error;
    return 1;
  }
  if (!TakeInstanceLock(start_error)) return 1;
  int result = RunLocked(stop_event, start_error);
  instance_lock_release();
  return result;
}
