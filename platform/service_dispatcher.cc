// The service dispatcher: a service thread for the service's main function and
// the calling thread turning SIGTERM into stop controls.
#include "platform/service_dispatcher.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sd_notify.h"

namespace svcmgr {
namespace {

constexpr StatusHandle kHandle = 0x5e4d;

std::atomic<ControlHandler> g_handler{nullptr};
std::atomic<bool> g_accepts_stop{false};

// Delivers a stop that arrived while the service did not accept one yet.
bool DeliverStop() {
  ControlHandler handler = g_handler.load();
  if (handler == nullptr || !g_accepts_stop.load()) return false;
  handler(SERVICE_CONTROL_STOP);
  return true;
}

// Reads one signal from the signal descriptor; true when it was SIGTERM.
bool ReadTerm(int sig_fd) {
  signalfd_siginfo info;
  return read(sig_fd, &info, sizeof info) == sizeof info && info.ssi_signo == SIGTERM;
}

// The control loop of the calling thread, until the service thread signals `done_fd`.
void ControlLoop(int sig_fd, int done_fd) {
  bool stop_pending = false;
  for (;;) {
    pollfd fds[2] = {{done_fd, POLLIN, 0}, {sig_fd, POLLIN, 0}};
    int n = poll(fds, 2, stop_pending ? 50 : -1);
    if (n < 0 && errno != EINTR) return;
    if (n > 0 && (fds[0].revents & POLLIN)) return;
    if (n > 0 && (fds[1].revents & POLLIN) && ReadTerm(sig_fd)) stop_pending = true;
    if (stop_pending && DeliverStop()) stop_pending = false;
  }
}

std::vector<char*> ServiceArgs(const char* name, int argc, char** argv) {
  std::vector<char*> args{const_cast<char*>(name)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

}  // namespace

int StartDispatcher(const DispatchEntry* table, int argc, char** argv) {
  if (!sdnotify::Available()) return kErrNotStartedByManager;
  if (table == nullptr || table[0].name == nullptr || table[0].main == nullptr) return EINVAL;
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  int err = pthread_sigmask(SIG_BLOCK, &term, &old);  // the service thread inherits this
  if (err != 0) return err;
  int sig_fd = signalfd(-1, &term, SFD_CLOEXEC);
  int done_fd = eventfd(0, EFD_CLOEXEC);
  if (sig_fd < 0 || done_fd < 0) {
    err = errno;
    if (sig_fd >= 0) close(sig_fd);
    if (done_fd >= 0) close(done_fd);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
  }
  std::vector<char*> args = ServiceArgs(table[0].name, argc, argv);
  ServiceMainFunction service_main = table[0].main;
  std::thread service([&] {
    service_main(static_cast<int>(args.size()) - 1, args.data());
    uint64_t one = 1;
    (void)!write(done_fd, &one, sizeof one);
  });
  ControlLoop(sig_fd, done_fd);
  service.join();
  close(sig_fd);
  close(done_fd);
  return 0;
}

StatusHandle RegisterControlHandler(const char* name, ControlHandler handler) {
  if (name == nullptr || handler == nullptr) {
    errno = EINVAL;
    return 0;
  }
  if (!sdnotify::Available()) {
    errno = kErrNotStartedByManager;
    return 0;
  }
  g_handler.store(handler);
  return kHandle;
}

std::string NotifyText(const ServiceStatus& s) {
  std::string extend = s.wait_hint != 0
                           ? "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{s.wait_hint} * 1000)
                           : std::string();
  switch (s.current_state) {
    case SERVICE_START_PENDING:
      return "STATUS=Starting" + extend;
    case SERVICE_RUNNING:
      return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING:
      return "STOPPING=1\nSTATUS=Stopping" + extend;
    case SERVICE_STOPPED:
      return s.win32_exit_code != 0 ? "STATUS=Stopped\nERRNO=" + std::to_string(s.win32_exit_code)
                                    : "STATUS=Stopped";
    default:
      return "STATUS=State " + std::to_string(s.current_state);
  }
}

int SetStatus(StatusHandle handle, const ServiceStatus& status) {
  if (handle != kHandle) return EBADF;
  g_accepts_stop.store((status.controls_accepted & SERVICE_ACCEPT_STOP) != 0);
  return sdnotify::Send(NotifyText(status));
}

}  // namespace svcmgr
