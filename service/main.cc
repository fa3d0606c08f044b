// The tolvanadvd program: service verbs, the console debug run, or the
// service process itself when the service manager starts it.
#include "platform/std_output.h"
#include "service/entry.h"

int main(int argc, char** argv) {
  std_output_as_log();  // the output is a log: whole lines, at once
  return service_entry(argc, argv);
}
