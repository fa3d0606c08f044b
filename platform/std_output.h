// Where the process's standard output and standard error go, and how they
// are buffered: the console run writes to them, the service run and the
// output option send them to a file.
#pragma once

// Standard output (and standard error too, with `with_errors`) onto the file
// at `path`, created when missing (readable by all, writable by the owner)
// and emptied. With `append`, every write lands at the file's current end,
// so a rotation that copies and truncates it leaves no hole. Both streams
// share one open file, so their lines never overwrite each other. Returns 0;
// the errno code of the open when the file could not be opened (the streams
// stay where they were); -1 when a stream could not be moved (it stays).
int std_output_to_file(const char* path, bool with_errors, bool append);

// Makes standard output a log: each line (each print, where the C library
// buffers no lines) is delivered at once, so that a file or a pipe follows
// the program as it writes, and its bytes go out as written (no line ends
// translated).
void std_output_as_log();
