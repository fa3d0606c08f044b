// The browse model of tolvanctl; see network_view.h.
#include "tools/ctl/network_view.h"

#include "advert/advert_sender.h"

namespace ctl {

namespace {

Change Make(Change::Kind kind, const Terminal& t) {
  Change c{kind, t, {}, {}, false, 0};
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

void NetworkView::Apply(const AdvertInfo& advert, uint32_t sender, uint32_t now, int64_t wall_ms,
                        std::vector<Change>* changes) {
  Key key{advert.has_inip ? advert.inip : sender, advert.hwid};
  // No address to show, ask or allocate from: a packet that left before its
  // sender had an interface address.
  if (key.first == 0) return;
  auto [it, added] = terminals_.try_emplace(key);
  Terminal& t = it->second;
  t.address = key.first;
  t.hwid = key.second;
  t.last_heard = now;
  t.last_heard_wall_ms = wall_ms;
  std::vector<Change> own;
  if (advert.type == kAdvertFull || advert.type == kAdvertShort)
    TakeTerminalRecord(t, advert, &own);
  if (added) changes->push_back(Make(Change::kNodeAdded, t));
  if (!added) changes->insert(changes->end(), own.begin(), own.end());
  if (advert.type == kAdvertFull) TakeSources(t, advert, changes);
  if (advert.type >= kAdvertAllocPeriodic) TakeOwners(t, advert, changes);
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
    t.asked = false;
    t.pending.clear();
  }
  if (advert.type == kAdvertFull && advert.has_name && advert.name != t.name) {
    changed = changed || t.name_known;
    t.name_known = true;
    t.name = advert.name;
  }
  if (changed) changes->push_back(Make(Change::kNodeChanged, t));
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
    Change c = Make(Change::kSourceRemoved, t);
    c.source = old;
    changes->push_back(c);
  }
  for (const auto& [slot, now] : t.pending) {
    auto old = t.sources.find(slot);
    if (old != t.sources.end() && SameSource(old->second, now)) continue;
    Change c = Make(old == t.sources.end() ? Change::kSourceAdded : Change::kSourceChanged, t);
    c.source = now;
    if (old != t.sources.end()) c.old_name = old->second.name;
    changes->push_back(c);
  }
  t.sources.swap(t.pending);
  t.pending.clear();
  t.complete = true;
}

void NetworkView::TakeOwners(Terminal& t, const AdvertInfo& advert, std::vector<Change>* changes) {
  for (const AllocationInfo& a : advert.allocations) {
    auto old = t.owners.find(a.slot);
    bool known = old != t.owners.end();
    if (known ? old->second == a.owner : a.owner == 0) {
      t.owners[a.slot] = a.owner;
      continue;
    }
    t.owners[a.slot] = a.owner;
    Change c = Make(Change::kOwnerChanged, t);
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
      changes->push_back(Make(Change::kNodeGone, it->second));
      it = terminals_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<const Terminal*> NetworkView::DueForRequest(uint32_t now, uint32_t every_ms) {
  std::vector<const Terminal*> due;
  for (auto& [key, t] : terminals_) {
    if (t.complete || !t.version_known || !t.port_known) continue;
    if (t.asked && static_cast<uint32_t>(now - t.last_asked) < every_ms) continue;
    t.asked = true;
    t.last_asked = now;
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
