// The Windows side of os.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: it brings windows.h without the old Windows Sockets.
#include <fcntl.h>
#include <io.h>
#include <ntsecapi.h>

#include <cstdlib>

#include "tools/ctl/os.h"
#include "tools/ctl/wildcard.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace ctl {

namespace {

HANDLE ConsoleOf(FILE* stream, DWORD* mode) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_CHAR) return nullptr;
  return GetConsoleMode(h, mode) ? h : nullptr;
}

}  // namespace

bool IsTerminal(FILE* stream) {
  DWORD mode = 0;
  return ConsoleOf(stream, &mode) != nullptr;
}

bool TerminalTakesColour(FILE* stream) {
  DWORD mode = 0;
  HANDLE console = ConsoleOf(stream, &mode);
  if (console == nullptr) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // Consoles before Windows 10 refuse the mode: plain text there.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void UtcParts(time_t seconds, tm* parts) {
  gmtime_s(parts, &seconds);
}

bool AddressLiteral(const std::string& text, bool v6) {
  unsigned char buffer[16];
  return inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), buffer) == 1;
}

void RandomBytes(unsigned char* bytes, size_t size) {
  while (size > 0) {
    ULONG piece = static_cast<ULONG>(size < 0x10000 ? size : 0x10000);
    if (RtlGenRandom(bytes, piece)) bytes += piece, size -= piece;
  }
}

bool ShellPatternMatches(const std::string& pattern, const std::string& text) {
  return WildcardMatch(pattern, text);
}

FILE* OpenStdoutCopy() {
  int fd = _dup(_fileno(stdout));
  if (fd < 0) return nullptr;
  _setmode(fd, _O_BINARY);  // a capture file's bytes pass untranslated
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

}  // namespace ctl
