// Included first in every Windows test source (-include): the few POSIX C
// library calls the tests use that the Windows C library names differently
// or lacks. Test code only; the daemon's code never sees this file.
#pragma once

#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
// setenv as in POSIX: `overwrite` 0 keeps a value already set.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

// mkdtemp as in POSIX: the template's trailing XXXXXX made unique, the
// folder made; the template, or null.
inline char* mkdtemp(char* pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char candidate[4096];
    size_t n = strlen(pattern);
    if (n < 6 || n >= sizeof candidate) return nullptr;
    memcpy(candidate, pattern, n + 1);
    if (_mktemp_s(candidate, n + 1) != 0) return nullptr;
    if (_mkdir(candidate) == 0) {
      memcpy(pattern, candidate, n + 1);
      return pattern;
    }
  }
  return nullptr;
}

// mkdir with a mode, which Windows has no use for.
inline int mkdir(const char* path, unsigned /*mode*/) {
  return _mkdir(path);
}
#endif
