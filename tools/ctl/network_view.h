// tolvanctl's picture of the audio network: the terminals heard on the
// advertisement group, each with the advert version it is at, its sources and
// who holds them, and the changes as they happen (a node appears, goes
// silent, adds, drops or changes a source, a source changes hands).
//
// A full advert may come in pieces: the sources of a new version are gathered
// until the terminal record's source count is reached and only then replace
// the shown set, so a watcher sees each change once, not a source removed and
// added again. Time is the caller's millisecond tick count (wrap-safe
// unsigned differences) and wall-clock milliseconds for the "last heard".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/ctl/advert_decode.h"

namespace ctl {

struct Terminal {
  uint32_t address = 0;  // INIP, or the sender when no terminal record told it
  uint16_t hwid = 0;
  bool version_known = false;
  uint32_t advv = 0;
  bool port_known = false;  // a terminal record gave PVER and UDPC
  uint32_t pver = 0;
  uint16_t udpc = 0;
  bool name_known = false;
  std::string name;
  bool count_known = false;
  uint16_t nums = 0;      // sources of the current version
  bool complete = false;  // every source of the current version is held
  uint32_t last_heard = 0;
  int64_t last_heard_wall_ms = 0;
  std::map<int, SourceInfo> sources;  // by slot: the last complete set
  std::map<int, uint64_t> owners;     // by slot, from allocation adverts
  // The sources of the current version gathered so far.
  std::map<int, SourceInfo> pending;
  bool asked = false;
  uint32_t last_asked = 0;

  // The sources to show: the complete set, or while none is complete yet
  // what has been gathered.
  const std::map<int, SourceInfo>& Shown() const {
    return complete || pending.empty() ? sources : pending;
  }
};

struct Change {
  enum Kind {
    kNodeAdded,
    kNodeGone,
    kNodeChanged,  // a new advert version or a new name
    kSourceAdded,
    kSourceRemoved,
    kSourceChanged,  // same slot, other fields (old_name holds the former name)
    kOwnerChanged,   // an allocation advert shows another owner
  };
  Kind kind;
  Terminal terminal;  // as it stands after the change (sources left out)
  SourceInfo source;
  std::string old_name;
  bool owner_known = false;
  uint64_t owner = 0;
};

class NetworkView {
 public:
  using Key = std::pair<uint32_t, uint16_t>;  // address, HWID

  // Takes one advert heard from `sender`; appends the changes it makes.
  void Apply(const AdvertInfo& advert, uint32_t sender, uint32_t now, int64_t wall_ms,
             std::vector<Change>* changes);
  // Forgets the terminals not heard for more than `limit_ms`.
  void Age(uint32_t now, uint32_t limit_ms, std::vector<Change>* changes);
  // The terminals whose full information is missing, that told where to ask
  // and were not asked within `every_ms`; each is marked asked at `now`.
  std::vector<const Terminal*> DueForRequest(uint32_t now, uint32_t every_ms);

  const std::map<Key, Terminal>& terminals() const { return terminals_; }
  const Terminal* Find(uint32_t address) const;

 private:
  void TakeTerminalRecord(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes);
  void TakeSources(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes);
  void Commit(Terminal& t, std::vector<Change>* changes);
  void TakeOwners(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes);

  std::map<Key, Terminal> terminals_;
};

}  // namespace ctl
