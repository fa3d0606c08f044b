// The log file of a service run: standard error, then standard output, are
// sent to "tolvanadvd.log" in the working directory, emptied at each start.
// Both streams share one open file, so their lines never overwrite each other,
// and standard output is line-buffered there so the file follows the daemon.
// The file is written in append mode, so a rotation that copies and truncates
// it (logrotate's copytruncate) leaves no hole at its start.
// When the file cannot be opened the original streams stay (they reach the
// journal) and one line on standard error says so.
#pragma once

// Returns true when the streams now go to the file.
bool redirect_output_to_log();
