// The loop's waits on poll(2), which is level-triggered: a socket with unread
// data stays readable, so it wakes every wait until it is read. A set with a
// socket received ahead goes to the thread's ring instead (ring_wait.h),
// which keeps the same rules.
#include "platform/wait.h"

#include <poll.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/event.h"
#include "platform/ring_wait.h"
#include "platform/tick.h"
#include "platform/wait_pause.h"

namespace {

std::atomic<uint32_t> g_grace_ms{kFrozenGraceMs};

// A wait's limit in real time, in microseconds (-1: none), for `ms`.
int64_t MsToUs(uint32_t ms) {
  return ms > 0x7FFFFFFFu ? -1 : int64_t(ms) * 1000;
}

// Waits (through `wait`, given its time-out in microseconds, -1 for none)
// for `real_us` of real time, or for at most the grace in simulated time;
// returns what the wait returned. In simulated time a wait that found
// nothing moves the tick counter by `ms`, the time it would have waited.
template <typename Wait>
int WaitOrAdvance(uint32_t ms, int64_t real_us, Wait wait) {
  if (!tick::IsManual()) return wait(real_us);
  const uint32_t grace = g_grace_ms.load();
  int ready = wait(int64_t(ms < grace ? ms : grace) * 1000);
  if (ready == 0) tick::Advance(ms);
  return ready;
}

int PollOrAdvance(pollfd* fds, nfds_t n, uint32_t ms, int64_t real_us) {
  return WaitOrAdvance(ms, real_us, [&](int64_t us) {
    timespec limit{time_t(us / 1000000), long(us % 1000000) * 1000L};
    return ppoll(fds, n, us < 0 ? nullptr : &limit, nullptr);
  });
}

constexpr uint32_t kForever = 0xFFFFFFFFu;

// The loop waits on a handful of descriptors on every pass: a set that small
// lives on the stack, so a pass costs no allocation.
constexpr int kFewFds = 8;

class PollSet {
 public:
  explicit PollSet(int capacity) {
    if (capacity > kFewFds) far_.reserve(size_t(capacity));
  }
  void Add(int fd) {
    if (far_.capacity() != 0) {
      far_.push_back({fd, POLLIN, 0});
    } else {
      near_[size_++] = {fd, POLLIN, 0};
    }
  }
  pollfd* data() { return far_.capacity() != 0 ? far_.data() : near_; }
  pollfd& operator[](size_t i) { return data()[i]; }
  nfds_t size() const { return far_.capacity() != 0 ? far_.size() : size_; }

 private:
  pollfd near_[kFewFds];
  nfds_t size_ = 0;
  std::vector<pollfd> far_;
};

}  // namespace

int wait_prepare() {
  return 0;  // poll(2) needs nothing made beforehand
}

void wait_set_frozen_grace(uint32_t ms) {
  g_grace_ms = ms;
}

namespace {

// poll's time-out for a wait of `ms`: -1 for kForever, clamped to poll's range.
int PollTimeout(uint32_t ms) {
  if (ms == kForever) return -1;
  return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms);
}

// One wait of one descriptor: 1 ready, 0 not, -1 with errno (EINTR
// included). On the ring when this thread receives the socket ahead.
int WaitOne(int fd, int timeout) {
  bool ready_mark = false;
  if (ring_waits_on(&fd, 1)) {
    int ready = ring_wait(&fd, nullptr, 1, timeout < 0 ? -1 : int64_t(timeout) * 1000, &ready_mark);
    if (ready >= 0 || ring_waits_on(&fd, 1)) return ready;
  }
  if (ring_queued(&fd, 1, &ready_mark) > 0) return 1;
  pollfd entry{fd, POLLIN, 0};
  int ready = poll(&entry, 1, timeout);
  if (ready > 0 && (entry.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return ready;
}

}  // namespace

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms) {
  std::unique_ptr<bool[]> marks(new bool[nfds > 0 ? size_t(nfds) : 1u]);
  return wait_for_input(stop, fds, nfds, timeout_ms, marks.get());
}

namespace {

// Failed waits in a row on this thread, for the pause after the next one.
thread_local uint32_t t_failures = 0;

// After a failed wait: pauses (without poll, which may be what fails) for a
// time that doubles with each failure in a row, at most the wait's own
// time-out; then the stop event is looked at once more.
WaitResult AfterFailure(Event* stop, uint32_t timeout_ms) {
  const int error = errno;
  const uint32_t pause = wait_failure_pause_ms(t_failures, timeout_ms);
  ++t_failures;
  if (tick::IsManual()) {
    tick::Advance(pause);
  } else {
    timespec left{time_t(pause / 1000), long(pause % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }
  if (event_take(stop)) return WaitResult::kStop;
  errno = error;
  return WaitResult::kFailed;
}

// wait_for_input on the ring, for a set that holds a socket received ahead.
// False when the ring failed and was dropped: the caller waits without it.
bool RingWaitForInput(Event* stop, const int* fds, int nfds, uint32_t timeout_ms, int64_t real_us,
                      bool* ready, WaitResult* result) {
  int all[kFewFds + 1];
  uint64_t keys[kFewFds + 1] = {event_serial(stop)};
  bool marks[kFewFds + 1] = {};
  all[0] = event_fd(stop);
  for (int i = 0; i < nfds; ++i) {
    ready[i] = false;
    all[i + 1] = fds[i];
  }
  int count = WaitOrAdvance(timeout_ms, real_us,
                            [&](int64_t us) { return ring_wait(all, keys, nfds + 1, us, marks); });
  if (count < 0 && !ring_waits_on(fds, nfds)) return false;
  t_failures = 0;
  if (count <= 0) {
    *result = WaitResult::kTimeout;
  } else if (marks[0] && event_take(stop)) {
    *result = WaitResult::kStop;
  } else {
    for (int i = 0; i < nfds; ++i) ready[i] = marks[i + 1];
    *result = WaitResult::kInput;
  }
  return true;
}

}  // namespace

namespace {

// wait_for_input for `timeout_ms` in simulated time and `real_us` in real time.
WaitResult WaitForInput(Event* stop, const int* fds, int nfds, uint32_t timeout_ms, int64_t real_us,
                        bool* ready) {
  WaitResult result = WaitResult::kTimeout;
  if (nfds <= kFewFds && ring_waits_on(fds, nfds) &&
      RingWaitForInput(stop, fds, nfds, timeout_ms, real_us, ready, &result)) {
    return result;
  }
  // Datagrams a dropped ring still holds are ready: the poll only looks.
  bool queued[kFewFds] = {};
  const int held = nfds <= kFewFds ? ring_queued(fds, nfds, queued) : 0;
  PollSet set(nfds + 1);
  std::vector<int>
      far;  // place in the set, -1 when closed; on the stack for the loop's few sockets
  int near[kFewFds];
  int* where = nfds <= kFewFds ? near : (far.resize(size_t(nfds)), far.data());
  set.Add(event_fd(stop));
  for (int i = 0; i < nfds; ++i) {
    ready[i] = false;
    where[i] = fds[i] >= 0 ? int(set.size()) : -1;
    if (fds[i] >= 0) set.Add(fds[i]);
  }
  int count =
      PollOrAdvance(set.data(), set.size(), held > 0 ? 0 : timeout_ms, held > 0 ? 0 : real_us);
  if (count < 0 && errno != EINTR) return AfterFailure(stop, timeout_ms);
  t_failures = 0;
  if (count <= 0 && held == 0) return WaitResult::kTimeout;
  if (count > 0 && (set[0].revents & POLLIN) && event_take(stop)) return WaitResult::kStop;
  for (int i = 0; i < nfds; ++i) {
    ready[i] = queued[i] || (count > 0 && where[i] >= 0 &&
                             (set[where[i]].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
  }
  return WaitResult::kInput;
}

}  // namespace

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms, bool* ready) {
  return WaitForInput(stop, fds, nfds, timeout_ms, MsToUs(timeout_ms), ready);
}

WaitResult wait_for_input_us(Event* stop, const int* fds, int nfds, uint32_t timeout_us,
                             bool* ready) {
  return WaitForInput(stop, fds, nfds, (timeout_us + 999) / 1000, int64_t(timeout_us), ready);
}

bool wait_event(Event* event, uint32_t timeout_ms) {
  pollfd one{event_fd(event), POLLIN, 0};
  int ready = PollOrAdvance(&one, 1, timeout_ms, MsToUs(timeout_ms));
  if (ready < 0 && errno != EINTR) return AfterFailure(event, timeout_ms) == WaitResult::kStop;
  t_failures = 0;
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
  if (ring_waits_on(fds, nfds)) {
    int count = ring_wait(fds, nullptr, nfds, 0, ready);
    if (count >= 0 || ring_waits_on(fds, nfds)) return count;
  }
  bool queued[kFewFds] = {};
  const int held = nfds <= kFewFds ? ring_queued(fds, nfds, queued) : 0;
  PollSet set(nfds);
  for (int i = 0; i < nfds; ++i) set.Add(fds[i]);
  int count = poll(set.data(), set.size(), 0);
  if (count < 0) return held > 0 ? held : count;
  count = 0;
  for (int i = 0; i < nfds; ++i) {
    ready[i] = queued[i] || (set[i].revents & (POLLIN | POLLHUP | POLLERR));
    count += ready[i] ? 1 : 0;
  }
  return count;
}

int wait_readable(int fd, uint32_t timeout_ms) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  const bool forever = timeout_ms == kForever;
  // Simulated time passes only by hand: look once, and let the whole time-out
  // pass when nothing is there. A wait without limit still waits for real.
  if (tick::IsManual() && !forever) {
    int ready;
    do
      ready = WaitOrAdvance(timeout_ms, MsToUs(timeout_ms),
                            [fd](int64_t us) { return WaitOne(fd, int(us / 1000)); });
    while (ready < 0 && errno == EINTR);
    return ready;
  }
  const uint32_t start = GetTickCount();
  for (;;) {
    uint32_t elapsed = GetTickCount() - start;
    uint32_t left = forever ? kForever : (elapsed >= timeout_ms ? 0 : timeout_ms - elapsed);
    int ready = WaitOne(fd, PollTimeout(left));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
    // Cut short by a signal, or longer than poll takes: wait out the rest.
    if (ready == 0 && left <= 0x7FFFFFFFu) return 0;
  }
}

void wait_forget(int fd) {
  ring_forget(fd);
}
