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
//
// Everything here is fed by the network, so it is bounded: at most
// max_terminals terminals are kept (the one heard least recently makes room
// for a new one), adverts naming an address no host can have are dropped,
// and a terminal is asked for its full information a few times, backing off,
// and then shown as unanswered instead of being asked forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/ctl/advert_decode.h"

namespace ctl {

// At least as many terminals as the daemon keeps.
constexpr size_t kMaxTerminals = 1000;
// Full-information requests per terminal and advert version before it is
// given up on; the wait between them doubles from the caller's interval.
constexpr int kMaxAsks = 4;
// Allocation-state queries per terminal, this far apart.
constexpr int kMaxStateAsks = 2;
constexpr uint32_t kStateAskEveryMs = 3000;

// A unicast host address that may be asked: not 0/8, loopback, multicast,
// reserved or broadcast (224.0.0.0 and above).
bool IsHostAddress(uint32_t ip);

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
  int asks = 0;             // full-info requests sent for the current version
  bool unanswered = false;  // asked kMaxAsks times in vain: no longer asked
  // The allocation state (who holds which source) asked once the sources
  // are known; `owners` fills from the reply or from allocation adverts.
  int state_asks = 0;
  uint32_t state_asked_at = 0;
  bool state_known = false;  // an allocation advert or reply was heard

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
  uint32_t now = 0;  // tick count when the change was seen (node-gone: its age)
};

class NetworkView {
 public:
  using Key = std::pair<uint32_t, uint16_t>;  // address, HWID

  explicit NetworkView(size_t max_terminals = kMaxTerminals) : max_terminals_(max_terminals) {}

  // Takes one advert heard from `sender`; appends the changes it makes.
  void Apply(const AdvertInfo& advert, uint32_t sender, uint32_t now, int64_t wall_ms,
             std::vector<Change>* changes);
  // Forgets the terminals not heard for more than `limit_ms`.
  void Age(uint32_t now, uint32_t limit_ms, std::vector<Change>* changes);
  // The terminals whose full information is missing, that told where to ask
  // and are due: never asked for this version, or asked less than kMaxAsks
  // times with `every_ms` doubled for each earlier ask since the last one
  // (and never sooner than `every_ms` after the last ask, whatever the
  // version). At most `limit` are returned, taken in turn round the table
  // so that no terminal starves; each is marked asked at `now`. A terminal
  // whose last ask went unanswered for its full wait becomes `unanswered`.
  std::vector<const Terminal*> DueForRequest(uint32_t now, uint32_t every_ms,
                                             size_t limit = SIZE_MAX);
  // The complete terminals whose allocation state is not known and that are
  // due for a (first or second) allocation-state query; at most `limit`,
  // each marked asked at `now`.
  std::vector<const Terminal*> DueForStateQuery(uint32_t now, size_t limit = SIZE_MAX);
  // True once, when the bound on terminals was first reached.
  bool TakeBoundNotice();

  const std::map<Key, Terminal>& terminals() const { return terminals_; }
  const Terminal* Find(uint32_t address) const;

 private:
  void TakeTerminalRecord(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes);
  void TakeSources(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes);
  void Commit(Terminal& t, std::vector<Change>* changes);
  void TakeOwners(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes);
  void MakeRoom(const Key& keep, uint32_t now, std::vector<Change>* changes);

  size_t max_terminals_;
  bool bound_reached_ = false;
  bool bound_told_ = false;
  Key next_ask_{0, 0};  // where the next round of requests starts
  std::map<Key, Terminal> terminals_;
};

}  // namespace ctl
