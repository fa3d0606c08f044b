// What the allocation mirror reader (alloc/mirror_reader.h) must make of the
// mirror's files as another program may find them, half written, damaged or
// of the wrong type: exactly what they hold, or an error of their slot, and a
// listing that shows each readable slot once. Used by the fuzz target and by
// the replay of its saved inputs.
//
// An input is a run of frames: one control byte, one byte of length, then the
// value's bytes. The control byte picks the slot (bits 0-1: one of four), the
// value (bit 2: SWID or Expire), the file's type suffix (bits 3-4:
// REG_EXPAND_SZ, REG_DWORD, REG_QWORD, or a directory named as a REG_QWORD
// value) and the tree (bit 5: persistent rather than volatile). The files go
// into the key store that TOLVAN_KEYSTORE_ROOT names, which is emptied
// first; a model of the same files says what the reader must see.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "alloc/mirror_reader.h"

namespace mirrorcheck {

constexpr int kSlots[4] = {0, 1, 2, 239};
constexpr const char* kNames[2] = {"SWID", "Expire"};
constexpr const char* kSuffixes[3] = {"REG_EXPAND_SZ", "REG_DWORD", "REG_QWORD"};
constexpr uint32_t kNow = 4000000000u;

// One file as the model knows it: its bytes, or a directory.
struct File {
  bool directory = false;
  std::vector<uint8_t> bytes;
};
// (tree, slot, name, suffix) -> file.
using Files = std::map<std::tuple<int, int, int, int>, File>;

inline std::string StoreRoot() {
  const char* root = getenv("TOLVAN_KEYSTORE_ROOT");
  return root != nullptr ? root : "";
}

inline std::string SlotDir(int tree, int slot) {
  char index[8];
  snprintf(index, sizeof index, "%04d", slot);
  return StoreRoot() + (tree ? "/persistent" : "/volatile") +
         "/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/tolvanadvd/SourceAllocation/" +
         index;
}

inline bool Write(int tree, int slot, int name, int suffix, const File& file) {
  std::string dir = SlotDir(tree, slot);
  std::filesystem::create_directories(dir);
  std::string path = dir + "/" + kNames[name] + "." + kSuffixes[suffix];
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  if (file.directory) return mkdir(path.c_str(), 0700) == 0;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool whole = file.bytes.empty() ||  // an empty vector may hold no buffer at all
               fwrite(file.bytes.data(), 1, file.bytes.size(), f) == file.bytes.size();
  return fclose(f) == 0 && whole;
}

// What reading one value must give: ENOENT, EINVAL, EISDIR or 0 with `number`.
inline int ModelNumber(const Files& files, int tree, int slot, int name, int want_suffix,
                       uint32_t want_size, uint64_t* number) {
  for (int suffix = 0; suffix < 3; ++suffix) {
    auto it = files.find({tree, slot, name, suffix});
    if (it == files.end()) continue;
    if (it->second.directory) return EISDIR;
    if (suffix != want_suffix || it->second.bytes.size() != want_size) return EINVAL;
    *number = 0;
    for (int i = static_cast<int>(want_size) - 1; i >= 0; --i)
      *number = *number << 8 | it->second.bytes[i];
    return 0;
  }
  return ENOENT;
}

// The slot as the reader must see it; the persistent tree wins when its key exists.
inline int ModelSlot(const Files& files, int slot, MirrorSlot* out) {
  *out = MirrorSlot{};
  int tree = 0;
  for (const auto& [key, file] : files) {
    if (std::get<0>(key) == 1 && std::get<1>(key) == slot) tree = 1;
  }
  int err = ModelNumber(files, tree, slot, 0, 2, 8, &out->owner);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  out->present = true;
  uint64_t expire = 0;
  err = ModelNumber(files, tree, slot, 1, 1, 4, &expire);
  if (err == ENOENT) return 0;
  if (err != 0) return err;
  out->has_expire = true;
  out->expire = static_cast<uint32_t>(expire);
  return 0;
}

inline std::string CheckListing(const Files& files) {
  int present = 0;
  bool all_read = true;
  for (int slot : kSlots) {
    MirrorSlot want, got;
    int want_err = ModelSlot(files, slot, &want);
    int got_err = ReadMirrorSlot(slot, &got);
    std::string which = "slot " + std::to_string(slot);
    if (want_err != got_err)
      return which + ": read error " + std::to_string(got_err) + ", expected " +
             std::to_string(want_err);
    if (got_err != 0) {
      all_read = false;
      continue;
    }
    if (want.present != got.present || want.has_expire != got.has_expire ||
        want.owner != got.owner || want.expire != got.expire)
      return which + ": read other values than the files hold";
    present += got.present;
  }
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  FILE* err = fopen("/dev/null", "w");
  bool ok = ListMirror(out, err, kNow);
  fclose(out);
  fclose(err);
  std::string listing(text, length);
  free(text);
  if (ok != all_read) return "the listing's result differs from the slots' reads";
  int lines = 0;
  for (char c : listing) lines += c == '\n';
  int expected = 1 + (present == 0 ? 1 : present);
  if (lines != expected)
    return "the listing has " + std::to_string(lines) + " lines, expected " +
           std::to_string(expected);
  return "";
}

// Lays out the input's files and checks the reader against them; empty when
// every property held.
inline std::string CheckMirrorInput(const uint8_t* data, size_t size) {
  std::error_code ignored;
  std::filesystem::remove_all(StoreRoot() + "/volatile", ignored);
  std::filesystem::remove_all(StoreRoot() + "/persistent", ignored);
  Files files;
  size_t pos = 0;
  for (int frame = 0; frame < 32 && size - pos >= 2; ++frame) {
    uint8_t control = data[pos];
    size_t length = data[pos + 1] % 17;
    pos += 2;
    if (length > size - pos) length = size - pos;
    int slot = kSlots[control & 3], name = control >> 2 & 1, kind = control >> 3 & 3;
    int tree = control >> 5 & 1;
    File file;
    file.directory = kind == 3;
    if (!file.directory) file.bytes.assign(data + pos, data + pos + length);
    int suffix = file.directory ? 2 : kind;
    files[{tree, slot, name, suffix}] = file;
    if (!Write(tree, slot, name, suffix, file)) return "cannot lay out the mirror's files";
    pos += length;
  }
  return CheckListing(files);
}

}  // namespace mirrorcheck
