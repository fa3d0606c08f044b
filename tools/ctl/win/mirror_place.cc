// The Windows side of LocateMirror and MirrorProblem (mirror.h): the mirror
// is the volatile registry key HKEY_LOCAL_MACHINE\<kSourceAllocationKey>,
// which the registry always has a place for; it is missing until the daemon
// first writes an allocation after the machine started, and may be closed
// to a user who is not an administrator.
#include <windows.h>

#include "alloc/alloc_mirror.h"
#include "tools/ctl/mirror.h"

namespace ctl {

MirrorPlace LocateMirror(std::string* where) {
  *where = std::string("HKEY_LOCAL_MACHINE\\") + kSourceAllocationKey;
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSourceAllocationKey, 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
    return MirrorPlace::kPresent;
  }
  if (status == ERROR_ACCESS_DENIED) return MirrorPlace::kNoAccess;
  return MirrorPlace::kNoMirror;
}

std::string MirrorProblem(MirrorPlace place, const std::string& where) {
  if (place == MirrorPlace::kNoAccess)
    return "cannot read the allocation mirror: access to " + where +
           " is denied (run as an administrator)";
  return "";
}

}  // namespace ctl
