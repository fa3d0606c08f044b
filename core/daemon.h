// The daemon itself: start-up, the single-threaded run loop and the stop.
//
// daemon_run parses the options, connects to the routing daemon (waiting for
// it as long as needed), resets the node state, opens the endpoints and then
// loops until the stop event is set: wait for input or the next timer, read
// routing lines into the node state, service one message per server, let the
// schedules send adverts and age tables. Returns 0 after an orderly stop (also
// a stop while the routing daemon is still awaited), 1 when start-up failed;
// then *start_error (when given) holds the error code of the call that
// failed, taken where it failed (EADDRINUSE for a port in use), else 0.
// Called once per process.
#pragma once

struct Event;

int daemon_run(int argc, char** argv, Event* stop_event, int* start_error = nullptr);
