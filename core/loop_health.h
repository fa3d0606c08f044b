// Whether the loop's waits work, and which way they receive: said once at
// start-up and then once per change of outcome, however often a wait fails
// the same way, so that a loop whose waits keep failing neither floods the
// log nor passes for healthy.
//
// loop_health_start logs the receive path in use (io_uring, or poll and
// recvmmsg, and why). loop_health_wait is told the outcome of every pass's
// wait step: the first failure with a given error is logged ("select()
// failed err=N"), later ones with the same error are only counted, and the
// first success after failures logs how many there were. A receive path
// dropped during a wait (platform/receive_ahead.h) is logged once.
// loop_health_serving is false while the last wait step failed: a loop that
// cannot wait is not serving, and the watchdog is not pinged for it.
#pragma once

void loop_health_start();
// `error`: 0 when the wait step worked, else the errno of its failure.
void loop_health_wait(int error);
bool loop_health_serving();
