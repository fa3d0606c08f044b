// The loop's waits on Windows: the sockets are associated with one event of
// the waiting thread (WSAEventSelect, read and close notifications) on every
// wait, and WaitForMultipleObjects waits on the stop event and that event
// together. The stop event comes first in the wait, so it wins when both are
// set. A fresh association records data that is queued already, so data
// left unread by an earlier wait makes the next one return at once, as a
// level-triggered poll does; a zero-time-out poll (WSAPoll) then tells which
// sockets are readable.
#include "platform/wait.h"

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/event.h"
#include "platform/wait_pause.h"
#include "platform/win/event_handle.h"
#include "platform/win/socket_error.h"
#include "platform/win/tick_modes.h"

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;

std::atomic<uint32_t> g_grace_ms{kFrozenGraceMs};

// Failed waits in a row on this thread, for the pause after the next one.
thread_local uint32_t t_failures = 0;

// The event this thread's sockets signal (manual-reset: reset before each
// association), closed when the thread ends.
struct SocketEvent {
  HANDLE handle = nullptr;
  ~SocketEvent() {
    if (handle != nullptr) CloseHandle(handle);
  }
  HANDLE Get() {
    if (handle == nullptr) handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return handle;
  }
};
thread_local SocketEvent t_socket_event;

SOCKET Handle(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

// A wait's limit in milliseconds for WaitForMultipleObjects (INFINITE for
// kForever; a longer one is cut short and counts as a time-out).
DWORD WaitMs(uint32_t ms) {
  return ms == kForever ? INFINITE : (ms >= INFINITE ? INFINITE - 1 : DWORD(ms));
}

// The limit of one wait for `ms`: the whole of it in real time, or at most
// the grace in simulated time (tick::IsManual), where the caller moves the
// counter by `ms` when nothing came.
DWORD RealLimit(uint32_t ms, DWORD real_ms) {
  if (!tick::IsManual()) return real_ms;
  const uint32_t grace = g_grace_ms.load();
  return DWORD(ms < grace ? ms : grace);
}

// Polls the valid sockets without waiting; marks each that is readable or
// closed. How many are, or -1 with errno.
int PollNow(const int* fds, int nfds, bool* ready) {
  constexpr int kFew = 8;
  WSAPOLLFD few[kFew];
  std::vector<WSAPOLLFD> many;
  WSAPOLLFD* set = nfds <= kFew ? few : (many.resize(size_t(nfds)), many.data());
  ULONG used = 0;
  for (int i = 0; i < nfds; ++i) {
    ready[i] = false;
    if (fds[i] >= 0) set[used++] = {Handle(fds[i]), POLLRDNORM, 0};
  }
  if (used == 0) return 0;
  if (WSAPoll(set, used, 0) == SOCKET_ERROR) return fail_with_wsa_error();
  int count = 0;
  used = 0;
  for (int i = 0; i < nfds; ++i) {
    if (fds[i] < 0) continue;
    const SHORT events = set[used++].revents;
    if (events & POLLNVAL) {
      errno = EBADF;
      return -1;
    }
    ready[i] = (events & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    count += ready[i] ? 1 : 0;
  }
  return count;
}

// Associates every valid socket with `event` for read and close
// notifications. False (errno set) when one association failed.
bool Associate(const int* fds, int nfds, HANDLE event) {
  for (int i = 0; i < nfds; ++i) {
    if (fds[i] >= 0 && WSAEventSelect(Handle(fds[i]), event, FD_READ | FD_CLOSE) != 0) {
      fail_with_wsa_error();
      return false;
    }
  }
  return true;
}

// After a failed wait: pauses for a time that doubles with each failure in a
// row, at most the wait's own time-out; then the stop event is looked at
// once more.
WaitResult AfterFailure(Event* stop, uint32_t timeout_ms) {
  const int error = errno != 0 ? errno : EIO;
  const uint32_t pause = wait_failure_pause_ms(t_failures, timeout_ms);
  ++t_failures;
  if (tick::IsManual()) {
    tick::Advance(pause);
  } else {
    Sleep(pause);
  }
  if (event_take(stop)) return WaitResult::kStop;
  errno = error;
  return WaitResult::kFailed;
}

// wait_for_input for `timeout_ms` in simulated time and `real_ms` in real time.
WaitResult WaitForInput(Event* stop, const int* fds, int nfds, uint32_t timeout_ms, DWORD real_ms,
                        bool* ready) {
  for (int i = 0; i < nfds; ++i) ready[i] = false;
  HANDLE sockets = t_socket_event.Get();
  if (sockets == nullptr) {
    errno = ENOMEM;
    return AfterFailure(stop, timeout_ms);
  }
  const DWORD start = ::GetTickCount();
  const DWORD total = RealLimit(timeout_ms, real_ms);
  DWORD limit = total;
  for (;;) {
    // A fresh association records what is queued already: unread data sets
    // the event again at once.
    ResetEvent(sockets);
    if (!Associate(fds, nfds, sockets)) return AfterFailure(stop, timeout_ms);
    HANDLE both[2] = {event_handle(stop), sockets};
    DWORD woke = WaitForMultipleObjects(2, both, FALSE, limit);
    if (woke == WAIT_FAILED) {
      errno = EIO;
      return AfterFailure(stop, timeout_ms);
    }
    t_failures = 0;
    if (woke == WAIT_OBJECT_0) return WaitResult::kStop;  // first, and auto-reset: now cleared
    if (woke == WAIT_TIMEOUT) break;
    // The socket event: the poll tells which socket. A failed poll counts as
    // a wait cut short.
    int count = PollNow(fds, nfds, ready);
    if (count != 0) return count > 0 ? WaitResult::kInput : WaitResult::kTimeout;
    // A notification whose data went meanwhile: wait out the rest.
    if (total == INFINITE) continue;
    const DWORD waited = ::GetTickCount() - start;
    if (tick::IsManual() || waited >= total) return WaitResult::kTimeout;
    limit = total - waited;
  }
  if (tick::IsManual()) tick::Advance(timeout_ms);
  return WaitResult::kTimeout;
}

// One wait of one socket: 1 ready, 0 not, -1 with errno.
int WaitOne(int fd, int timeout_ms) {
  WSAPOLLFD entry{Handle(fd), POLLRDNORM, 0};
  int ready = WSAPoll(&entry, 1, timeout_ms);
  if (ready == SOCKET_ERROR) return fail_with_wsa_error();
  if (ready > 0 && (entry.revents & POLLNVAL)) {
    errno = EBADF;
    return -1;
  }
  return ready > 0 ? 1 : 0;
}

}  // namespace

int wait_prepare() {
  return t_socket_event.Get() != nullptr ? 0 : ENOMEM;
}

void wait_set_frozen_grace(uint32_t ms) {
  g_grace_ms = ms;
}

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms) {
  std::unique_ptr<bool[]> marks(new bool[nfds > 0 ? size_t(nfds) : 1u]);
  return wait_for_input(stop, fds, nfds, timeout_ms, marks.get());
}

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms, bool* ready) {
  return WaitForInput(stop, fds, nfds, timeout_ms, WaitMs(timeout_ms), ready);
}

WaitResult wait_for_input_us(Event* stop, const int* fds, int nfds, uint32_t timeout_us,
                             bool* ready) {
  // The system's waits count whole milliseconds: a wait of some microseconds
  // lasts the next whole millisecond (at most; input or the stop end it).
  const uint32_t ms = (timeout_us + 999) / 1000;
  return WaitForInput(stop, fds, nfds, ms, DWORD(ms), ready);
}

bool wait_event(Event* event, uint32_t timeout_ms) {
  DWORD woke = WaitForSingleObject(event_handle(event), RealLimit(timeout_ms, WaitMs(timeout_ms)));
  if (woke == WAIT_FAILED) {
    errno = EIO;
    return AfterFailure(event, timeout_ms) == WaitResult::kStop;
  }
  t_failures = 0;
  if (woke == WAIT_OBJECT_0) return true;
  if (tick::IsManual()) tick::Advance(timeout_ms);
  return false;
}

void sleep_ms(uint32_t ms) {
  if (tick::IsManual()) {
    tick::Advance(ms);
    return;
  }
  Sleep(WaitMs(ms));
}

int poll_ready(const int* fds, int nfds, bool* ready) {
  return PollNow(fds, nfds, ready);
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
    int ready = WaitOne(fd, int(RealLimit(timeout_ms, 0)));
    if (ready == 0) tick::Advance(timeout_ms);
    return ready;
  }
  const uint32_t start = GetTickCount();
  for (;;) {
    uint32_t elapsed = GetTickCount() - start;
    uint32_t left = forever ? kForever : (elapsed >= timeout_ms ? 0 : timeout_ms - elapsed);
    int limit = left == kForever ? -1 : (left > 0x7FFFFFFFu ? 0x7FFFFFFF : int(left));
    int ready = WaitOne(fd, limit);
    if (ready != 0) return ready;
    // Longer than one poll takes: wait out the rest.
    if (left <= 0x7FFFFFFFu) return 0;
  }
}

void wait_forget(int) {
  // Nothing is kept across waits: closing the socket ends its association.
}
