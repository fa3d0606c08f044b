// The key store on Windows: the registry below HKEY_LOCAL_MACHINE itself.
//
// A key of the store is the registry key of the same path; volatile keys are
// made with REG_OPTION_VOLATILE (the registry drops them when the machine
// restarts), the others persist, and so do missing keys above a volatile one.
// An existing key is opened as it is, whatever the option asks, as the
// registry itself does. Each value is one
// RegSetValueExA call, so a reader sees the old bytes or the new, never a
// mix; a value of the same name and another type is replaced by it. Writes
// go through the handle the caller keeps open, so the callers' coalescing
// (no write for bytes that did not change) reaches the registry unchanged.
//
// The registry's error numbers are given back as errno codes (ENOENT for a
// missing key or value, EACCES for a refusal, ...), as the callers expect.
#include "platform/keystore.h"

#include <errno.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace keystore {

struct Key {
  HKEY handle;
};

namespace {

constexpr const char* kHive = "HKEY_LOCAL_MACHINE";

// A key part or value name must stay one part of its parent: the same rule
// as the Linux store, so a path means the same on both.
bool NameIsSafe(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

bool KeyPathIsSafe(const char* path) {
  if (path == nullptr) return false;
  std::string whole(path);
  size_t start = 0;
  for (;;) {
    size_t end = whole.find('\\', start);
    if (!NameIsSafe(whole.substr(start, end == std::string::npos ? end : end - start)))
      return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool TypeIsKnown(uint32_t type) {
  return type == REG_EXPAND_SZ || type == REG_DWORD || type == REG_QWORD;
}

// The errno code of a registry result.
int ErrnoOf(LONG status) {
  switch (status) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_KEY_DELETED:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return EACCES;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_HANDLE:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// Reads a value that is larger than the caller's buffer: its first
// `capacity` bytes, as a reader of the Linux store gets them.
LONG ReadTruncated(HKEY key, const char* name, DWORD* type, void* data, uint32_t capacity,
                   uint32_t* size) {
  for (;;) {
    DWORD need = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, type, nullptr, &need);
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> whole(need);
    DWORD got = need;
    status = RegQueryValueExA(key, name, nullptr, type, whole.data(), &got);
    if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (status != ERROR_SUCCESS) return status;
    *size = got < capacity ? got : capacity;
    if (*size > 0) memcpy(data, whole.data(), *size);
    return ERROR_SUCCESS;
  }
}

// The keys above a volatile key are made persistent where they are missing:
// made volatile along with it, the service's own key (above the allocation
// mirror) would be volatile too, and a service installed after a console run
// would lose its registration at the next restart of the machine. Keys that
// exist stay as they are; a failure here leaves it to the key's own creation.
void MakeParentsPersistent(const char* path) {
  const char* last = strrchr(path, '\\');
  if (last == nullptr) return;
  std::string parent(path, static_cast<size_t>(last - path));
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ, nullptr, &handle, nullptr) == ERROR_SUCCESS)
    RegCloseKey(handle);
}

}  // namespace

int CreateKey(const char* path, bool volatile_key, Key** out) {
  if (out == nullptr || !KeyPathIsSafe(path)) return EINVAL;
  if (volatile_key) MakeParentsPersistent(path);
  HKEY handle = nullptr;
  DWORD options = volatile_key ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, KEY_WRITE, nullptr,
                                &handle, nullptr);
  if (status != ERROR_SUCCESS) return ErrnoOf(status);
  *out = new Key{handle};
  return 0;
}

int SetValue(Key* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (key == nullptr || name == nullptr || !TypeIsKnown(type) || (data == nullptr && size != 0))
    return EINVAL;
  if (!NameIsSafe(name)) return EINVAL;
  return ErrnoOf(RegSetValueExA(key->handle, name, 0, type, static_cast<const BYTE*>(data), size));
}

int DeleteKeyTree(const char* path) {
  if (!KeyPathIsSafe(path)) return EINVAL;
  LONG status = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
  if (status == ERROR_SUCCESS) {
    // The tree's contents are gone; the key itself may still stand when the
    // system deleted only what was below it.
    status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
  }
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return 0;
  return ErrnoOf(status);
}

void CloseKey(Key* key) {
  if (key == nullptr) return;
  RegCloseKey(key->handle);
  delete key;
}

int ReadValue(const char* path, const char* name, uint32_t* type, void* data, uint32_t capacity,
              uint32_t* size) {
  if (!KeyPathIsSafe(path) || name == nullptr || !NameIsSafe(name) || type == nullptr ||
      size == nullptr || (data == nullptr && capacity != 0))
    return EINVAL;
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key);
  if (status != ERROR_SUCCESS) return ErrnoOf(status);
  DWORD value_type = 0;
  DWORD got = capacity;
  status = RegQueryValueExA(key, name, nullptr, &value_type, static_cast<BYTE*>(data), &got);
  if (status == ERROR_SUCCESS) {
    *size = got < capacity ? got : capacity;  // no buffer: the size, not bytes read
  } else if (status == ERROR_MORE_DATA) {
    status = ReadTruncated(key, name, &value_type, data, capacity, size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return ErrnoOf(status);
  *type = value_type;
  return 0;
}

std::string TreeDir(bool volatile_tree) {
  (void)volatile_tree;  // one registry holds both kinds of key
  return kHive;
}

std::string KeyDirOf(bool volatile_tree, const char* path) {
  (void)volatile_tree;
  return std::string(kHive) + "\\" + path;
}

}  // namespace keystore
