// The few things tolvanctl asks of the operating system besides its sockets
// (listener.h), its stop request (stop_signal.h) and the allocation mirror
// (mirror.h): whether a stream is a terminal and takes colours, calendar
// time, address literals, random bytes, shell patterns, and standard output
// as a binary stream. os.cc serves Linux, win/os.cc Windows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

namespace ctl {

// True when `stream` is a terminal (a console window on Windows).
bool IsTerminal(FILE* stream);
// True when `stream` is a terminal that shows ANSI colour sequences as
// colours (on Windows: a console that accepts virtual-terminal sequences,
// which this call turns on).
bool TerminalTakesColour(FILE* stream);

// The UTC calendar parts of `seconds` since 1970.
void UtcParts(time_t seconds, tm* parts);

// True when `text` is an IPv4 (`v6` false) or IPv6 (`v6` true) address
// literal, as inet_pton reads them.
bool AddressLiteral(const std::string& text, bool v6);

// Fills `size` bytes from the system's source of secure random numbers.
void RandomBytes(unsigned char* bytes, size_t size);

// True when the shell pattern (* ? [...]) matches the whole of `text`,
// ignoring the case of ASCII letters.
bool ShellPatternMatches(const std::string& pattern, const std::string& text);

// A stream of its own onto standard output, in binary mode, that the caller
// may close without closing standard output; null (errno set) on failure.
FILE* OpenStdoutCopy();

}  // namespace ctl
