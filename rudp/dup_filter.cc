// The duplicate filter: hash chains, an age list and a chunked entry pool.
#include "rudp/dup_filter.h"

#include <cstring>
#include <new>

#include "platform/keyed_hash.h"
#include "platform/tick.h"
#include "rudp/rudp_packet.h"

struct CRUdpDupFilter::Chunk {
  Chunk* next;
  Entry* entries;
};

CRUdpDupFilter::CRUdpDupFilter(uint32_t max_age_ms, uint32_t buckets, uint32_t chunk,
                               uint32_t max_entries)
    : max_age_(max_age_ms),
      bucket_count_(buckets == 0 ? 1 : buckets),
      chunk_size_(chunk == 0 ? 1 : chunk),
      max_entries_(max_entries == 0 ? 1 : max_entries) {
  // Should the random source fail, the key stays zero and the filter still
  // works, only with a known hash.
  (void)keyed_hash_new_key(key_);
  buckets_ = new (std::nothrow) Entry*[bucket_count_]();
  if (buckets_ == nullptr) bucket_count_ = 0;
}

CRUdpDupFilter::~CRUdpDupFilter() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    delete[] chunks_->entries;
    delete chunks_;
    chunks_ = next;
  }
  delete[] buckets_;
}

uint32_t CRUdpDupFilter::BucketOf(uint32_t address, uint16_t port) const {
  const unsigned char sender[6] = {
      static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8),  static_cast<unsigned char>(address),
      static_cast<unsigned char>(port >> 8),     static_cast<unsigned char>(port)};
  uint8_t hash[kKeyedHashBytes];
  keyed_hash(hash, sender, sizeof sender, key_);
  uint64_t value = 0;
  for (unsigned char byte : hash) value = (value << 8) | byte;
  return static_cast<uint32_t>(value % bucket_count_);
}

uint32_t CRUdpDupFilter::LongestChain() const {
  uint32_t longest = 0;
  for (uint32_t b = 0; b < bucket_count_; ++b) {
    uint32_t length = 0;
    for (Entry* e = buckets_[b]; e != nullptr; e = e->chain_next) ++length;
    if (length > longest) longest = length;
  }
  return longest;
}

CRUdpDupFilter::Entry* CRUdpDupFilter::Find(uint32_t address, uint16_t port) const {
  for (Entry* e = buckets_[BucketOf(address, port)]; e != nullptr; e = e->chain_next) {
    if (e->address == address && e->port == port) return e;
  }
  return nullptr;
}

// A free entry: from the free list, from a new chunk while the pool is below
// its maximum, or else the oldest entry taken out of use. Null when none can
// be had.
CRUdpDupFilter::Entry* CRUdpDupFilter::TakeEntry() {
  if (free_ == nullptr && allocated_ < max_entries_) {
    const uint32_t size =
        max_entries_ - allocated_ < chunk_size_ ? max_entries_ - allocated_ : chunk_size_;
    Chunk* chunk = new (std::nothrow) Chunk{chunks_, nullptr};
    Entry* entries = chunk != nullptr ? new (std::nothrow) Entry[size]() : nullptr;
    if (entries != nullptr) {
      chunk->entries = entries;
      chunks_ = chunk;
      allocated_ += size;
      for (uint32_t i = 0; i < size; ++i) {
        entries[i].chain_next = free_;
        free_ = &entries[i];
      }
    } else {
      delete chunk;
    }
  }
  if (free_ != nullptr) {
    Entry* entry = free_;
    free_ = entry->chain_next;
    return entry;
  }
  Entry* entry = oldest_;
  if (entry != nullptr) Unlink(entry);
  return entry;
}

// Takes `entry` out of its chain and the age list.
void CRUdpDupFilter::Unlink(Entry* entry) {
  if (entry->chain_prev != nullptr) {
    entry->chain_prev->chain_next = entry->chain_next;
  } else {
    buckets_[BucketOf(entry->address, entry->port)] = entry->chain_next;
  }
  if (entry->chain_next != nullptr) entry->chain_next->chain_prev = entry->chain_prev;
  if (entry->age_prev != nullptr) {
    entry->age_prev->age_next = entry->age_next;
  } else {
    oldest_ = entry->age_next;
  }
  if (entry->age_next != nullptr) {
    entry->age_next->age_prev = entry->age_prev;
  } else {
    newest_ = entry->age_prev;
  }
  --count_;
}

// Puts `entry` at the head of its chain and the newest end of the age list.
void CRUdpDupFilter::LinkNewest(Entry* entry, uint32_t now) {
  Entry*& head = buckets_[BucketOf(entry->address, entry->port)];
  entry->chain_prev = nullptr;
  entry->chain_next = head;
  if (head != nullptr) head->chain_prev = entry;
  head = entry;
  entry->age_next = nullptr;
  entry->age_prev = newest_;
  if (newest_ != nullptr) {
    newest_->age_next = entry;
  } else {
    oldest_ = entry;
  }
  newest_ = entry;
  entry->stamp = now;
  ++count_;
}

// Moves `entry` to the newest end of the age list with a new time stamp.
void CRUdpDupFilter::Renew(Entry* entry, uint32_t now) {
  if (entry == newest_) {
    entry->stamp = now;
  } else {
    Unlink(entry);
    LinkNewest(entry, now);
  }
}

// Records `id` in the sender's window; false when it was delivered before or
// is a late copy.
bool CRUdpDupFilter::Record(Entry* entry, uint32_t id, uint32_t now) {
  const int32_t ahead = static_cast<int32_t>(id - entry->id);
  if (ahead == 0) return false;
  if (ahead > 0) {
    entry->seen = static_cast<uint32_t>(ahead) < kDupFilterWindow ? entry->seen << ahead | 1 : 1;
    entry->id = id;
    return true;
  }
  const uint32_t behind = 0u - static_cast<uint32_t>(ahead);
  if (behind >= kDupFilterWindow && behind < kDupFilterLateWindow &&
      RUdpElapsed(entry->stamp, now) < kDupFilterLateMs) {
    return false;  // a late copy
  }
  if (behind >= kDupFilterWindow) {  // the sender started its ids afresh
    entry->seen = 1;
    entry->id = id;
    return true;
  }
  const uint64_t bit = uint64_t{1} << behind;
  if (entry->seen & bit) return false;
  entry->seen |= bit;
  return true;
}

bool CRUdpDupFilter::IsRepeat(uint32_t address, uint16_t port, uint32_t id) {
  return IsRepeat(address, port, id, GetTickCount());
}

bool CRUdpDupFilter::IsRepeat(uint32_t address, uint16_t port, uint32_t id, uint32_t now) {
  if (bucket_count_ == 0) return false;
  Entry* entry = Find(address, port);
  if (entry != nullptr) {
    if (!Record(entry, id, now)) return true;
    Renew(entry, now);
    return false;
  }
  entry = TakeEntry();
  if (entry == nullptr) return false;  // delivered without being recorded
  entry->address = address;
  entry->port = port;
  entry->id = id;
  entry->seen = 1;
  LinkNewest(entry, now);
  return false;
}

void CRUdpDupFilter::Age() {
  Age(GetTickCount());
}

void CRUdpDupFilter::Age(uint32_t now) {
  while (oldest_ != nullptr && RUdpElapsed(oldest_->stamp, now) > max_age_) {
    Entry* entry = oldest_;
    Unlink(entry);
    entry->chain_next = free_;
    free_ = entry;
  }
}
