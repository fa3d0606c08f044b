// The Linux side of LocateMirror and MirrorProblem (mirror.h): the key store
// is a tree of directories, the volatile one on tmpfs.
#include <sys/stat.h>
#include <unistd.h>

#include "alloc/alloc_mirror.h"
#include "platform/keystore.h"
#include "tools/ctl/mirror.h"

namespace ctl {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The first directory on the way to `dir` that this user cannot enter, or
// `dir` itself when it cannot be read; empty when all can.
std::string Blocked(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string prefix = dir.substr(0, slash);
    if (!Exists(prefix)) return "";
    if (access(prefix.c_str(), X_OK) != 0) return prefix;
    if (slash == std::string::npos) break;
  }
  return access(dir.c_str(), R_OK) != 0 ? dir : "";
}

}  // namespace

MirrorPlace LocateMirror(std::string* where) {
  bool store = false;
  for (bool volatile_tree : {true, false}) {
    std::string tree = keystore::TreeDir(volatile_tree);
    std::string key = keystore::KeyDirOf(volatile_tree, kSourceAllocationKey);
    std::string blocked = Blocked(key);
    if (!blocked.empty()) {
      *where = blocked;
      return MirrorPlace::kNoAccess;
    }
    if (Exists(key)) {
      *where = key;
      return MirrorPlace::kPresent;
    }
    store = store || Exists(tree);
  }
  *where = keystore::TreeDir(true);
  return store ? MirrorPlace::kNoMirror : MirrorPlace::kNoStore;
}

std::string MirrorProblem(MirrorPlace place, const std::string& where) {
  if (place == MirrorPlace::kNoStore)
    return "no key store at " + where +
           ": tolvanadvd has written none on this machine since it started "
           "(TOLVAN_KEYSTORE_ROOT moves the store)";
  if (place == MirrorPlace::kNoAccess)
    return "cannot read the allocation mirror: no permission to read " + where +
           " (run as root or as a user the directory admits)";
  return "";
}

}  // namespace ctl
