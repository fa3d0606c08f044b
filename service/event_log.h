// The service's own records in the system log and the event-source key.
//
// log_event writes one record: source tolvanadvd, the caller's event type,
// category 4, event id 0x40000104, and two strings: "tolvanadvd error: <code>"
// with the error code the caller took at the failed call the record is about
// (0 for none; kept in last_event_error), then the caller's text. Nothing is written in a debug
// run, and a failure to reach the system log is silent.
//
// add_event_source writes the key
// "System\CurrentControlSet\Services\eventlog\Application\<name>" with exactly
// its five values (an older key is deleted first, so nothing else survives);
// remove_event_source deletes it. Neither reports a failure.
#pragma once

#include <atomic>
#include <cstdint>

// The last error code that log_event recorded (0 at program start). Atomic:
// the service thread and the control thread may both record one.
extern std::atomic<uint32_t> last_event_error;

void log_event(uint16_t event_type, const char* text, int error);

void add_event_source(const char* service_name);
void remove_event_source(const char* service_name);
