// The Linux side of os.h.
#include "tools/ctl/os.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <unistd.h>

namespace ctl {

bool IsTerminal(FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

bool TerminalTakesColour(FILE* stream) {
  return IsTerminal(stream);
}

void UtcParts(time_t seconds, tm* parts) {
  gmtime_r(&seconds, parts);
}

bool AddressLiteral(const std::string& text, bool v6) {
  unsigned char buffer[16];
  return inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), buffer) == 1;
}

void RandomBytes(unsigned char* bytes, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
}

bool ShellPatternMatches(const std::string& pattern, const std::string& text) {
  return fnmatch(pattern.c_str(), text.c_str(), FNM_CASEFOLD) == 0;
}

FILE* OpenStdoutCopy() {
  int fd = dup(STDOUT_FILENO);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr && fd >= 0) close(fd);
  return file;
}

}  // namespace ctl
