// Console controls through SetConsoleCtrlHandler: the system calls the
// routine on a thread of its own for Ctrl+C, Ctrl+Break, the console's close
// and the system's shutdown, and the installed handler gets those four with
// their own numbers. A logoff is not the daemon's affair: it goes on to the
// next routine.
#include "platform/console.h"

#include <atomic>
#include <cerrno>

// After platform/console.h: windows.h defines the control numbers as macros.
#include <windows.h>

namespace console {
namespace {

std::atomic<CtrlHandler> g_handler{nullptr};
bool g_installed = false;

BOOL WINAPI Route(DWORD ctrl_type) {
  switch (ctrl_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  CtrlHandler handler = g_handler.load();
  return handler != nullptr && handler(uint32_t(ctrl_type)) ? TRUE : FALSE;
}

}  // namespace

int SetCtrlHandler(CtrlHandler handler) {
  g_handler = handler;
  if (g_installed) return 0;
  if (!SetConsoleCtrlHandler(Route, TRUE)) return EINVAL;
  g_installed = true;
  return 0;
}

}  // namespace console
