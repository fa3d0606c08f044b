// The tolvanadvd program: service verbs, the console debug run, or the
// service process itself when the service manager starts it.
#include <stdio.h>

#include "service/entry.h"

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // the output is a log: whole lines, at once
  return service_entry(argc, argv);
}
