// The service runtime: what runs inside the service process and in the
// console debug run.
//
// service_main reports start-pending, runs the daemon through run_service and
// reports stopped at the end (with last_event_error as its exit code).
// run_service creates the stop event, reports running, sends the output to the
// log file (service runs only), records "Started", runs daemon_run until the
// stop event, records "Stopped" and reports stopped. The "Stopped" record
// carries error 0 after an orderly stop, so a clean stop ends with exit code 0.
// The control handlers reach the daemon only by setting the named stop event
// (signal_stop).
//
// report_status keeps the one status record of the process: controls accepted
// are "stop" in every state but start-pending; pending reports take the next
// value of checkpoint_counter (1 first), running and stopped reports carry 0.
// In a debug run nothing is reported and the result is true. It may be called
// from the service thread and the control thread at once: each report is
// filled and sent whole, one after the other.
#pragma once

#include <cstdint>

#include "platform/service_dispatcher.h"

// Set by the "debug" verb before anything here runs.
extern bool debug_mode;
// The process's status record, its checkpoint counter and its status handle.
extern svcmgr::ServiceStatus service_status;
extern uint32_t checkpoint_counter;
// True when the daemon of this process's service run could not start (its run
// returned a failure): the service process then exits with status 1, so that
// systemd shows the run as failed rather than as a clean exit.
extern bool daemon_failed;
extern svcmgr::StatusHandle status_handle;
// All of the above back to their values at process start.
void runtime_reset();

void service_main(int argc, char** argv);
void service_ctrl_handler(uint32_t control);
bool report_status(uint32_t state, uint32_t exit_code, uint32_t wait_hint);
void run_service(int argc, char** argv);
void signal_stop();
bool console_ctrl_handler(uint32_t ctrl_type);
