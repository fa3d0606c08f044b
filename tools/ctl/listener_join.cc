// The joins of a group listener once its socket is bound: the same on every
// system, over the per-system Join and interface list of listener.cc.
#include "tools/ctl/listener.h"

namespace ctl {

bool Listener::JoinInterfaces(uint32_t group, uint32_t iface, std::string* error) {
  joined_.clear();
  if (iface != 0) {
    Interface chosen{{}, iface};
    for (const Interface& i : MulticastInterfaces())
      if (i.address == iface) chosen.name = i.name;
    return Join(group, chosen, error);
  }
  std::string last;
  for (const Interface& i : MulticastInterfaces()) {
    // An interface that cannot join (no multicast there after all) is left out.
    if (!Join(group, i, &last)) *error = InterfaceText(i) + ": " + last;
  }
  if (!joined_.empty()) return true;
  // No multicast interface: let the system choose, as a plain join does.
  return Join(group, Interface{}, error);
}

}  // namespace ctl
