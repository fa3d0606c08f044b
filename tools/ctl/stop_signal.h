// Ctrl+C and SIGTERM for tolvanctl's long-running commands: the handler only
// notes the request, which interrupts any wait, and the command ends its
// work in order (prints its result, releases an allocation, closes a file).
#pragma once

namespace ctl {

void InstallStopHandler();
bool StopRequested();
// Forgets a stop request that has been acted on, so that closing work (a
// release) may wait again; a second Ctrl+C stops that too.
void ResetStopRequest();

}  // namespace ctl
