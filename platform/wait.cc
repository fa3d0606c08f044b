// The loop's waits on poll(2), which is level-triggered: a socket with unread
// data stays readable, so it wakes every wait until it is read.
#include "platform/wait.h"

#include <poll.h>

#include <vector>

#include "platform/event.h"
#include "platform/tick.h"

namespace {

// Polls for `ms` of real time, or once without waiting in simulated time;
// returns poll's result. In simulated time a poll that found nothing moves
// the tick counter by the time it would have waited.
int PollOrAdvance(pollfd* fds, nfds_t n, uint32_t ms) {
  if (!tick::IsManual()) {
    int timeout = ms > 0x7FFFFFFFu ? -1 : static_cast<int>(ms);
    return poll(fds, n, timeout);
  }
  int ready = poll(fds, n, 0);
  if (ready == 0) tick::Advance(ms);
  return ready;
}

}  // namespace

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms) {
  std::vector<pollfd> set;
  set.reserve(nfds + 1);
  set.push_back({event_fd(stop), POLLIN, 0});
  for (int i = 0; i < nfds; ++i) {
    if (fds[i] >= 0) set.push_back({fds[i], POLLIN, 0});
  }
  int ready = PollOrAdvance(set.data(), set.size(), timeout_ms);
  if (ready <= 0) return WaitResult::kTimeout;
  if ((set[0].revents & POLLIN) && event_take(stop)) return WaitResult::kStop;
  return WaitResult::kInput;
}

bool wait_event(Event* event, uint32_t timeout_ms) {
  pollfd one{event_fd(event), POLLIN, 0};
  int ready = PollOrAdvance(&one, 1, timeout_ms);
  return ready > 0 && event_take(event);
}

void sleep_ms(uint32_t ms) {
  if (tick::IsManual()) {
    tick::Advance(ms);
    return;
  }
  poll(nullptr, 0, ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms));
}

int poll_ready(const int* fds, int nfds, bool* ready) {
  std::vector<pollfd> set;
  set.reserve(nfds);
  for (int i = 0; i < nfds; ++i) set.push_back({fds[i], POLLIN, 0});
  int count = poll(set.data(), set.size(), 0);
  for (int i = 0; i < nfds; ++i)
    ready[i] = count > 0 && (set[i].revents & (POLLIN | POLLHUP | POLLERR));
  return count;
}
