// The registry as another program on the machine sees it, for the tests
// whose own headers cannot sit beside <windows.h> (the daemon's names
// INT8, MSG and GetTickCount are also Windows names). Paths are below
// HKEY_LOCAL_MACHINE; results are the registry's error numbers (0 for success).
#pragma once

#include <cstdint>
#include <string>

namespace probe {

// A number value of exactly this type (4 REG_DWORD, 11 REG_QWORD); its size
// in *size.
long ReadNumber(const char* path, const char* name, uint32_t type, uint64_t* value, uint32_t* size);
// Makes a persistent key (the registry refuses one below a volatile key).
long CreatePersistentKey(const char* path);
long DeleteTree(const char* path);

// Watches a key and everything below it for a change of a value or a name.
class ChangeWatch {
 public:
  ~ChangeWatch();
  long Start(const char* path);
  // True when something changed since Start; the watch then starts anew.
  bool Changed();

 private:
  long Arm();
  void* key_ = nullptr;
  void* event_ = nullptr;
};

}  // namespace probe
