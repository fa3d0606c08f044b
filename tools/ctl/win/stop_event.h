// The Windows side of tolvanctl's stop request: the console control handler
// (Ctrl+C, Ctrl+Break, the console window closing) sets a manual-reset event
// beside the flag of stop_signal.h, so that a wait on sockets
// (win/listener.cc) ends at once instead of at its time-out.
#pragma once

#include <windows.h>

namespace ctl {

// The event that is set while a stop is requested; made by InstallStopHandler.
HANDLE StopEvent();

}  // namespace ctl
