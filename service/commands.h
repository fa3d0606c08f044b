// The service control commands: install, remove, start, stop and the console
// debug run, with their messages on standard output.
//
// The commands talk to the service manager only (never to the daemon). The
// stop wait prints "Stopping <name>." and one dot per second while the
// service is stop-pending; the start wait likewise while it is start-pending;
// neither has an upper bound. Failures print the step that failed and
// last_error_text. Only start_service has a result: true when the service
// reached the running state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svcmgr {
class Manager;
}

void install_service(const char* service_name, const char* display_name);
void remove_service(const char* service_name, const char* display_name);
bool start_service(const char* service_name, const char* display_name);
void stop_service(const char* service_name, const char* display_name);
void debug_run(int argc, char** argv);
void print_service_usage(const char* program_name);

// "<text> (0x<code>)" for the thread's last error (errno), or "" when that
// does not fit `size` bytes.
char* last_error_text(char* buffer, size_t size);
// The same for the error code `code`.
char* error_text(int code, char* buffer, size_t size);

// Seams for tests: the manager the commands use (nullptr: the machine's) and
// how they sleep between two queries (nullptr: really sleep).
void set_command_manager(svcmgr::Manager* manager);
void set_command_sleep(void (*sleep_ms)(uint32_t ms));
