// The key store: the machine-wide store of keys and typed values that other
// programs on the machine read (the allocation mirror, the event-source key).
//
// A key is a path below HKEY_LOCAL_MACHINE with backslashes, as
// "System\CurrentControlSet\Services\tolvanadvd\SourceAllocation\0002".
// On disk a key is a directory and a value a file holding exactly the value's
// bytes (numbers little-endian, strings with their terminating zero); a value
// is replaced atomically. Volatile keys live on tmpfs and vanish when the
// machine restarts; the others persist. The daemon only writes; it never reads
// a value back. All functions return 0 on success or an errno code.
//
// On Windows the store is the registry itself, below HKEY_LOCAL_MACHINE, with
// the same paths, value types and bytes; TreeDir and KeyDirOf name registry
// paths there.
#pragma once

#include <cstdint>
#include <string>

namespace keystore {

// Value types, with the numbers other programs know them by.
enum : uint32_t {
  REG_EXPAND_SZ = 2,
  REG_DWORD = 4,
  REG_QWORD = 11,
};

struct Key;  // an open key, with write access

// Creates the key (and any missing parents) or opens it when it exists.
// Refuses a path that could leave the store ("..", a slash, an empty part).
int CreateKey(const char* path, bool volatile_key, Key** out);
// Writes one value of the key; the name follows the same rules as a key part.
// A value of the same name and another type is removed. A handle may be kept
// open for any number of writes: it reads the key's value names once, so that
// later writes touch no file but the value's own.
int SetValue(Key* key, const char* name, uint32_t type, const void* data, uint32_t size);
// Deletes the key with everything below it; a missing key is not an error.
int DeleteKeyTree(const char* path);
void CloseKey(Key* key);

// For readers of the store (tools, tests): reads the value into `data`, at
// most `capacity` bytes, and reports its type and the bytes read. ENOENT when
// the key or the value does not exist.
int ReadValue(const char* path, const char* name, uint32_t* type, void* data, uint32_t capacity,
              uint32_t* size);

// For readers that explain what they cannot read: the directory of the
// volatile or the persistent tree, and the directory of a key in it (its
// backslashes made slashes; the path is not checked).
std::string TreeDir(bool volatile_tree);
std::string KeyDirOf(bool volatile_tree, const char* path);

}  // namespace keystore
