// The signal thread behind the console controls: it waits for the four signals
// with sigwait and calls the installed handler for each.
#include "platform/console.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace console {
namespace {

std::atomic<CtrlHandler> g_handler{nullptr};
bool g_thread_started = false;
sigset_t g_ignored;  // signals that were ignored when the handler was installed

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

uint32_t ControlOf(int sig) {
  switch (sig) {
    case SIGINT:
      return CTRL_C_EVENT;
    case SIGQUIT:
      return CTRL_BREAK_EVENT;
    case SIGHUP:
      return CTRL_CLOSE_EVENT;
    default:
      return CTRL_SHUTDOWN_EVENT;
  }
}

// Lets the signal take its default action, which normally ends the process;
// one that was ignored before stays ignored (as under nohup).
void DefaultAction(int sig) {
  if (sigismember(&g_ignored, sig)) return;
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_kill(pthread_self(), sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Still here (the default is to ignore it): take it as handled.
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void* SignalThread(void*) {
  sigset_t set = ControlSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    CtrlHandler handler = g_handler.load();
    if (handler != nullptr && handler(ControlOf(sig))) continue;
    DefaultAction(sig);
  }
  return nullptr;
}

}  // namespace

int SetCtrlHandler(CtrlHandler handler) {
  g_handler.store(handler);
  if (g_thread_started) return 0;
  sigset_t set = ControlSignals();
  int err = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (err != 0) return err;
  // An ignored signal is discarded even while blocked: take it back from
  // SIG_IGN so that sigwait sees it, and remember to ignore it in the end.
  sigemptyset(&g_ignored);
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    struct sigaction old = {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) continue;
    sigaddset(&g_ignored, sig);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
  }
  pthread_t thread;
  err = pthread_create(&thread, nullptr, SignalThread, nullptr);
  if (err != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return err;
  }
  pthread_detach(thread);
  g_thread_started = true;
  return 0;
}

}  // namespace console
