// The daemon's command-line options, read once at the start of a run.
//
// Arguments 1 to the last are compared exactly (case matters) with the option
// names; an option with a value takes the next argument, whatever it looks
// like. Unknown arguments, and a value option that is the last argument, are
// ignored without a message. A help option prints the usage text and ends the
// process with status 0.
#pragma once

void parse_options(int argc, char** argv);
// Frees the message-dump buffer that parse_options made (if msgdump still
// points to it) and resets the settings to their defaults.
void options_reset();
// Prints the usage text (with the current TTL setting) and exits with status 0.
[[noreturn]] void print_usage();
