// Ctrl+C and SIGTERM for tolvanctl's long-running commands: the handler only
// notes the request, which interrupts any wait, and the command ends its
// work in order (prints its result, releases an allocation, closes a file).
// A reader of standard output that went away (`tolvanctl browse --watch |
// head`) ends a command as well: SIGPIPE is ignored, so that the write fails
// with EPIPE, and StdoutGone also sees a closed pipe before anything is written.
#pragma once

namespace ctl {

void InstallStopHandler();
bool StopRequested();
// Forgets a stop request that has been acted on, so that closing work (a
// release) may wait again; a second Ctrl+C stops that too.
void ResetStopRequest();

// True when standard output is a pipe or socket whose reader has gone, or a
// write to it failed.
bool StdoutGone();

}  // namespace ctl
