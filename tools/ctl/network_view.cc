// The browse model of tolvanctl; see network_view.h.
#include "tools/ctl/network_view.h"

#include <algorithm>

#include "advert/advert_sender.h"

namespace ctl {

namespace {

Change Make(Change::Kind kind, const Terminal& t, uint32_t now) {
  Change c{kind, t, {}, {}, false, 0, now};
  c.terminal.sources.clear();
  c.terminal.pending.clear();
  c.terminal.owners.clear();
  return c;
}

bool SameSource(const SourceInfo& a, const SourceInfo& b) {
  return a.psid == b.psid && a.shab == b.shab && a.fsid == b.fsid && a.fast == b.fast &&
         a.fasm == b.fasm && a.bsid == b.bsid && a.bast == b.bast && a.basm == b.basm &&
         a.lpid == b.lpid && a.stpl == b.stpl && a.name == b.name && a.label == b.label;
}

}  // namespace

bool IsHostAddress(uint32_t ip) {
  uint32_t first = ip >> 24;
  return first != 0 && first != 127 && first < 224;
}

void NetworkView::Apply(const AdvertInfo& advert, uint32_t sender, uint32_t now, int64_t wall_ms,
                        std::vector<Change>* changes) {
  Key key{advert.has_inip ? advert.inip : sender, advert.hwid};
  // No address to show, ask or allocate from: a packet that left before its
  // sender had an interface address, or one that names a group, a broadcast
  // or a reserved address, which no terminal has.
  if (!IsHostAddress(key.first)) return;
  auto [it, added] = terminals_.try_emplace(key);
  Terminal& t = it->second;
  if (added) MakeRoom(key, now, changes);
  t.address = key.first;
  t.hwid = key.second;
  t.last_heard = now;
  t.last_heard_wall_ms = wall_ms;
  std::vector<Change> own;
  if (advert.type == kAdvertFull || advert.type == kAdvertShort)
    TakeTerminalRecord(t, advert, &own);
  if (added) changes->push_back(Make(Change::kNodeAdded, t, now));
  if (!added) changes->insert(changes->end(), own.begin(), own.end());
  if (advert.type == kAdvertFull) TakeSources(t, advert, changes);
  if (advert.type >= kAdvertAllocPeriodic) TakeOwners(t, advert, changes);
}

void NetworkView::MakeRoom(const Key& keep, uint32_t now, std::vector<Change>* changes) {
  while (terminals_.size() > max_terminals_) {
    auto oldest = terminals_.end();
    for (auto it = terminals_.begin(); it != terminals_.end(); ++it) {
      if (it->first == keep) continue;
      if (oldest == terminals_.end() || static_cast<uint32_t>(now - it->second.last_heard) >
                                            static_cast<uint32_t>(now - oldest->second.last_heard))
        oldest = it;
    }
    if (oldest == terminals_.end()) return;
    changes->push_back(Make(Change::kNodeGone, oldest->second, now));
    terminals_.erase(oldest);
    bound_reached_ = true;
  }
}

bool NetworkView::TakeBoundNotice() {
  if (!bound_reached_ || bound_told_) return false;
  bound_told_ = true;
  return true;
}

void NetworkView::TakeTerminalRecord(Terminal& t, const AdvertInfo& advert,
                                     std::vector<Change>* changes) {
  if (advert.has_udpc || advert.pver == 0) {
    t.port_known = true;
    t.pver = advert.pver;
    t.udpc = advert.udpc;
  }
  bool changed = false;
  if (advert.has_advv && (!t.version_known || advert.advv != t.advv)) {
    changed = t.version_known;
    t.version_known = true;
    t.advv = advert.advv;
    t.complete = false;
    t.count_known = false;
    t.asks = 0;
    t.unanswered = false;
    t.pending.clear();
  }
  // A name first heard counts as a change too: a node first heard by a short
  // advert gets its name only now.
  if (advert.type == kAdvertFull && advert.has_name && (!t.name_known || advert.name != t.name)) {
    changed = true;
    t.name_known = true;
    t.name = advert.name;
  }
  if (changed) changes->push_back(Make(Change::kNodeChanged, t, t.last_heard));
}

void NetworkView::TakeSources(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes) {
  if (t.complete || !advert.has_advv || !advert.has_nums) return;
  t.count_known = true;
  t.nums = advert.nums;
  for (const SourceInfo& s : advert.sources) t.pending[s.slot] = s;
  if (t.pending.size() >= t.nums) Commit(t, changes);
}

void NetworkView::Commit(Terminal& t, std::vector<Change>* changes) {
  for (const auto& [slot, old] : t.sources) {
    if (t.pending.count(slot) != 0) continue;
    Change c = Make(Change::kSourceRemoved, t, t.last_heard);
    c.source = old;
    changes->push_back(c);
  }
  for (const auto& [slot, now] : t.pending) {
    auto old = t.sources.find(slot);
    if (old != t.sources.end() && SameSource(old->second, now)) continue;
    Change c = Make(old == t.sources.end() ? Change::kSourceAdded : Change::kSourceChanged, t,
                    t.last_heard);
    c.source = now;
    if (old != t.sources.end()) c.old_name = old->second.name;
    changes->push_back(c);
  }
  t.sources.swap(t.pending);
  t.pending.clear();
  t.complete = true;
  t.unanswered = false;
  changes->push_back(Make(Change::kNodeChanged, t, t.last_heard));
}

void NetworkView::TakeOwners(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes) {
  t.state_known = true;
  for (const AllocationInfo& a : advert.allocations) {
    auto old = t.owners.find(a.slot);
    bool known = old != t.owners.end();
    if (known ? old->second == a.owner : a.owner == 0) {
      t.owners[a.slot] = a.owner;
      continue;
    }
    t.owners[a.slot] = a.owner;
    Change c = Make(Change::kOwnerChanged, t, t.last_heard);
    auto source = t.sources.find(a.slot);
    if (source != t.sources.end()) c.source = source->second;
    c.source.slot = a.slot;
    c.source.psid = a.psid;
    c.owner_known = true;
    c.owner = a.owner;
    changes->push_back(c);
  }
}

void NetworkView::Age(uint32_t now, uint32_t limit_ms, std::vector<Change>* changes) {
  for (auto it = terminals_.begin(); it != terminals_.end();) {
    if (static_cast<uint32_t>(now - it->second.last_heard) > limit_ms) {
      changes->push_back(Make(Change::kNodeGone, it->second, now));
      it = terminals_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<const Terminal*> NetworkView::DueForRequest(uint32_t now, uint32_t every_ms,
                                                        size_t limit) {
  std::vector<const Terminal*> due;
  if (terminals_.empty()) return due;
  // One round of the table, starting where the last round left off.
  auto start = terminals_.lower_bound(next_ask_);
  if (start == terminals_.end()) start = terminals_.begin();
  auto it = start;
  do {
    Terminal& t = it->second;
    if (++it == terminals_.end()) it = terminals_.begin();
    if (t.complete || t.unanswered || !t.version_known || !t.port_known) continue;
    uint32_t since = now - t.last_asked;
    if (t.asked && since < every_ms) continue;
    if (t.asks > 0) {
      uint32_t wait = every_ms << std::min(t.asks - 1, 16);
      if (since < wait) continue;
      if (t.asks >= kMaxAsks) {
        t.unanswered = true;
        continue;
      }
    }
    if (due.size() >= limit) {
      next_ask_ = {t.address, t.hwid};
      return due;
    }
    t.asked = true;
    t.last_asked = now;
    ++t.asks;
    due.push_back(&t);
  } while (it != start);
  next_ask_ = it->first;
  return due;
}

std::vector<const Terminal*> NetworkView::DueForStateQuery(uint32_t now, size_t limit) {
  std::vector<const Terminal*> due;
  for (auto& [key, t] : terminals_) {
    if (due.size() >= limit) break;
    if (!t.complete || t.state_known || t.sources.empty() || !t.port_known) continue;
    if (t.state_asks >= kMaxStateAsks) continue;
    if (t.state_asks > 0 && static_cast<uint32_t>(now - t.state_asked_at) < kStateAskEveryMs)
      continue;
    ++t.state_asks;
    t.state_asked_at = now;
    due.push_back(&t);
  }
  return due;
}

const Terminal* NetworkView::Find(uint32_t address) const {
  for (const auto& [key, t] : terminals_)
    if (t.address == address) return &t;
  return nullptr;
}

}  // namespace ctl
