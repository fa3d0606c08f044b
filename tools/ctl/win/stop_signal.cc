// The Windows side of stop_signal.h. The console calls the control handler
// on a thread of its own, so the request is an atomic flag and an event.
// Windows has no SIGPIPE: a write to a pipe whose reader went away fails and
// sets the stream's error, which StdoutGone reports.
#include "tools/ctl/stop_signal.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "tools/ctl/win/stop_event.h"

namespace ctl {

namespace {

std::atomic<bool> g_stop{false};
HANDLE g_event = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  g_stop = true;
  if (g_event != nullptr) SetEvent(g_event);
  return TRUE;
}

}  // namespace

HANDLE StopEvent() {
  return g_event;
}

void InstallStopHandler() {
  if (g_event == nullptr) g_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopRequested() {
  return g_stop;
}

void ResetStopRequest() {
  g_stop = false;
  if (g_event != nullptr) ResetEvent(g_event);
}

bool StdoutGone() {
  return ferror(stdout) != 0;
}

}  // namespace ctl
