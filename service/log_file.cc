// Sends the process's standard streams to the service's log file.
#include "service/log_file.h"

#include <stdio.h>
#include <string.h>

#include "platform/std_output.h"
#include "state/identity.h"

namespace {
constexpr const char* kLogFileName = "tolvanadvd.log";
}  // namespace

bool redirect_output_to_log() {
  // Appending: when a log rotation copies the file and truncates it, the next
  // line lands at its new end, not at the old offset behind a hole.
  int error = std_output_to_file(kLogFileName, true, true);
  if (error > 0) {
    fprintf(stderr, "%s cannot open the log file %s: %s; output stays here.\n", SERVICE_NAME,
            kLogFileName, strerror(error));
    return false;
  }
  std_output_as_log();
  return error == 0;
}
