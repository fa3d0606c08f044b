// The key store on disk: keys are directories, values are files.
//
// Two trees hold the keys: the volatile tree on tmpfs (/run/tolvanadvd/registry)
// and the persistent tree (/var/lib/tolvanadvd/registry); TOLVAN_KEYSTORE_ROOT,
// when set and not empty, moves both below it ("volatile" and "persistent").
// Within a tree the key "A\B\C" is the directory HKEY_LOCAL_MACHINE/A/B/C, and
// the value "SWID" of type REG_QWORD is the file "SWID.REG_QWORD" in it,
// holding exactly the value's bytes. A key that exists in either tree is
// opened where it is, whatever the option asks (the persistent tree first);
// only a missing key is made in the tree the option names. Every value is
// written to a temporary file and renamed over the old one, so a reader sees
// the old bytes or the new, never a mix.
#include "platform/keystore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace keystore {

struct Key {
  std::string dir;  // the key's directory
  bool durable;     // persistent tree: flush a value before it replaces the old one
  // The value files in the directory, read once when first needed (known
  // empty for a key this handle made), so that replacing a value removes
  // only the files of other types that are really there.
  bool listed = false;
  std::vector<std::string> files;
};

namespace {

constexpr const char* kHive = "HKEY_LOCAL_MACHINE";

std::string TreeRoot(bool volatile_tree) {
  const char* root = getenv("TOLVAN_KEYSTORE_ROOT");
  if (root != nullptr && root[0] != '\0') {
    return std::string(root) + (volatile_tree ? "/volatile" : "/persistent");
  }
  return volatile_tree ? "/run/tolvanadvd/registry" : "/var/lib/tolvanadvd/registry";
}

// A key part or value name must stay one directory entry inside its parent.
bool NameIsSafe(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

// Splits "A\B\C" into its parts; false when any part is unsafe.
bool SplitKeyPath(const char* path, std::vector<std::string>* parts) {
  if (path == nullptr) return false;
  std::string whole(path);
  size_t start = 0;
  for (;;) {
    size_t end = whole.find('\\', start);
    std::string part =
        whole.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!NameIsSafe(part)) return false;
    parts->push_back(part);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string KeyDir(bool volatile_tree, const std::vector<std::string>& parts) {
  std::string dir = TreeRoot(volatile_tree) + "/" + kHive;
  for (const std::string& part : parts) dir += "/" + part;
  return dir;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: every missing directory of `path` is made, readable by all;
// *made_leaf tells whether the last one was made here (and so is empty).
int MakeDirs(const std::string& path, bool* made_leaf) {
  *made_leaf = false;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (mkdir(prefix.c_str(), 0755) == 0) {
      *made_leaf = pos == path.size();
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return IsDirectory(path) ? 0 : ENOTDIR;
}

const char* TypeSuffix(uint32_t type) {
  switch (type) {
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return nullptr;
  }
}

// Reads the names of the key's value files; false when the directory cannot
// be read.
bool ListValues(Key& key) {
  DIR* d = opendir(key.dir.c_str());
  if (d == nullptr) return false;
  key.files.clear();
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') key.files.push_back(e->d_name);
  }
  closedir(d);
  key.listed = true;
  return true;
}

// A value has one type: files of the same name with another type go. Only
// files known to exist are touched (all candidates when the list is unknown).
void RemoveOtherTypes(Key& key, const std::string& name, uint32_t type) {
  bool known = key.listed || ListValues(key);
  for (uint32_t other : {REG_EXPAND_SZ, REG_DWORD, REG_QWORD}) {
    if (other == type) continue;
    std::string file = name + "." + TypeSuffix(other);
    auto it = std::find(key.files.begin(), key.files.end(), file);
    if (known && it == key.files.end()) continue;
    unlink((key.dir + "/" + file).c_str());
    if (it != key.files.end()) key.files.erase(it);
  }
  std::string written = name + "." + TypeSuffix(type);
  if (known && std::find(key.files.begin(), key.files.end(), written) == key.files.end())
    key.files.push_back(written);
}

int WriteAll(int fd, const void* data, uint32_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    size -= static_cast<uint32_t>(n);
  }
  return 0;
}

// Writes the bytes to a temporary file beside `target`, then renames it over.
int ReplaceFile(const Key& key, const std::string& target, const void* data, uint32_t size) {
  std::string temp = key.dir + "/.tmp-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return errno;
  int err = fchmod(fd, 0644) != 0 ? errno : 0;
  if (err == 0) err = WriteAll(fd, data, size);
  if (err == 0 && key.durable && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return err;
}

int RemoveTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  std::vector<std::string> entries;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    }
    closedir(d);
  } else {
    return errno;
  }
  for (const std::string& entry : entries) {
    int err = RemoveTree(path + "/" + entry);
    if (err != 0) return err;
  }
  return rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

}  // namespace

int CreateKey(const char* path, bool volatile_key, Key** out) {
  std::vector<std::string> parts;
  if (out == nullptr || !SplitKeyPath(path, &parts)) return EINVAL;
  for (bool in_volatile : {false, true}) {
    std::string dir = KeyDir(in_volatile, parts);
    if (IsDirectory(dir)) {
      *out = new Key{dir, !in_volatile, false, {}};
      return 0;
    }
  }
  std::string dir = KeyDir(volatile_key, parts);
  bool made = false;
  int err = MakeDirs(dir, &made);
  if (err != 0) return err;
  *out = new Key{dir, !volatile_key, made, {}};
  return 0;
}

int SetValue(Key* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  const char* suffix = TypeSuffix(type);
  if (key == nullptr || name == nullptr || suffix == nullptr || (data == nullptr && size != 0))
    return EINVAL;
  std::string value_name(name);
  if (!NameIsSafe(value_name)) return EINVAL;
  int err = ReplaceFile(*key, key->dir + "/" + value_name + "." + suffix, data, size);
  if (err == 0) RemoveOtherTypes(*key, value_name, type);
  return err;
}

int DeleteKeyTree(const char* path) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(path, &parts)) return EINVAL;
  int err = RemoveTree(KeyDir(true, parts));
  int err2 = RemoveTree(KeyDir(false, parts));
  return err != 0 ? err : err2;
}

void CloseKey(Key* key) {
  delete key;
}

int ReadValue(const char* path, const char* name, uint32_t* type, void* data, uint32_t capacity,
              uint32_t* size) {
  std::vector<std::string> parts;
  if (!SplitKeyPath(path, &parts) || name == nullptr || !NameIsSafe(name)) return EINVAL;
  std::string dir = KeyDir(false, parts);
  if (!IsDirectory(dir)) dir = KeyDir(true, parts);
  for (uint32_t candidate : {REG_EXPAND_SZ, REG_DWORD, REG_QWORD}) {
    std::string file = dir + "/" + name + "." + TypeSuffix(candidate);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    ssize_t n = read(fd, data, capacity);
    int err = n < 0 ? errno : 0;
    close(fd);
    if (err != 0) return err;
    *type = candidate;
    *size = static_cast<uint32_t>(n);
    return 0;
  }
  return ENOENT;
}

std::string TreeDir(bool volatile_tree) {
  return TreeRoot(volatile_tree);
}

std::string KeyDirOf(bool volatile_tree, const char* path) {
  std::string dir = TreeRoot(volatile_tree) + "/" + kHive + "/" + path;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return dir;
}

}  // namespace keystore
