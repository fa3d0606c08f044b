// Console controls: the terminal's interrupt, quit and hang-up signals, and the
// termination request, delivered as control events to one handler that runs on
// a signal thread of its own (not inside a signal handler).
//
//   SIGINT  -> CTRL_C_EVENT (0)       SIGQUIT -> CTRL_BREAK_EVENT (1)
//   SIGHUP  -> CTRL_CLOSE_EVENT (2)   SIGTERM -> CTRL_SHUTDOWN_EVENT (6)
//
// A handler that returns true has dealt with the event and the process lives
// on. One that returns false leaves the signal's default action: the process
// ends as that signal ends it, unless the signal was ignored when the handler
// was installed (as under nohup); it then stays ignored. The handler sees the
// signal either way.
#pragma once

#include <cstdint>

namespace console {

enum : uint32_t {
  CTRL_C_EVENT = 0,
  CTRL_BREAK_EVENT = 1,
  CTRL_CLOSE_EVENT = 2,
  CTRL_SHUTDOWN_EVENT = 6,
};

using CtrlHandler = bool (*)(uint32_t ctrl_type);

// Installs `handler` (replacing an earlier one) and starts the signal thread on
// the first call. Blocks the four signals in the calling thread, so call it
// before the process starts other threads. Returns 0 or an errno code.
int SetCtrlHandler(CtrlHandler handler);

}  // namespace console
