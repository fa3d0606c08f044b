// The duplicate filter of an RUDP server: for every sender (address and
// port) the newest delivered message id and which of the ids just below it
// were delivered too, so that a retransmission whose first copy was
// delivered is not delivered again, also when it arrives late, after the
// sender's next message has overtaken it.
//
// A sender numbers its messages upwards (wrapping), so an id is judged by
// its distance from the newest one, taken as a signed 32-bit difference:
// ahead, it is new; within the window behind (kDupFilterWindow ids), it is
// new unless its bit says it was delivered; farther behind but within the
// late window (kDupFilterLateWindow ids), it is a late copy of a message
// whose first copy was decided long ago: it is dropped and the window stays
// as it is, so that the copies of the sender's later messages are still
// known. Farther behind still, the sender has started its numbering afresh
// (a restarted program draws a new start), so it is new and the window
// starts again from it.
//
// A copy exists only while its sender retransmits (about a second), so an id
// within the late window counts as late only while less than
// kDupFilterLateMs has passed since its sender's newest id arrived. A
// restarted sender is thus still heard: at once when its new id lands ahead
// of the old ones or far behind them, else once kDupFilterLateMs has passed
// since its old run's last message, and never later than that, unless its
// new id lands exactly on one of the few ids just delivered.
//
// Entries live in a fixed number of hash chains and in one age list, oldest
// first. An entry is forgotten once more than the maximum age has passed
// since it last recorded a new id; repeats do not renew it. Entries come from
// a pool that grows by chunks up to a fixed maximum and never shrinks, so that
// checking never allocates once the pool is large enough; beyond the maximum
// a new sender takes the place of the oldest entry. The chain of a sender is
// chosen by a keyed hash (SipHash) under a key drawn at random for each
// filter, so that senders picked from outside cannot be lined up in one
// chain. Times are tick counts.
#pragma once

#include <cstdint>

// Senders a filter remembers at most: the spy server hears every terminal of
// the network (the terminal table holds 1000), with room to spare; about
// 230 KB of entries.
constexpr uint32_t kDupFilterMaxEntries = 4096;
// Ids behind the newest that a sender's entry tells apart: a late copy is
// recognised while fewer than this many newer ids came from its sender.
constexpr uint32_t kDupFilterWindow = 64;
// Ids behind the newest within which an id outside the window is a late copy,
// dropped without touching the window.
constexpr uint32_t kDupFilterLateWindow = 1u << 16;
// How long after its sender's newest id an id within the late window still
// counts as a late copy: more than an acknowledged send retransmits for.
constexpr uint32_t kDupFilterLateMs = 3000;
// Chains of the filter: a full pool keeps about four entries to a chain.
constexpr uint32_t kDupFilterBuckets = 1024;

class CRUdpDupFilter {
 public:
  CRUdpDupFilter(uint32_t max_age_ms = 10000, uint32_t buckets = kDupFilterBuckets,
                 uint32_t chunk = 32, uint32_t max_entries = kDupFilterMaxEntries);
  virtual ~CRUdpDupFilter();
  CRUdpDupFilter(const CRUdpDupFilter&) = delete;
  CRUdpDupFilter& operator=(const CRUdpDupFilter&) = delete;

  // True when `id` was delivered for (address, port) already, or is a late
  // copy (see above); otherwise records it (renewing the sender's time
  // stamp) and gives false.
  // `now` is the tick count (read here when not given).
  bool IsRepeat(uint32_t address, uint16_t port, uint32_t id);
  bool IsRepeat(uint32_t address, uint16_t port, uint32_t id, uint32_t now);
  // Forgets every sender whose entry is older than the maximum age.
  void Age();
  void Age(uint32_t now);
  // Senders remembered.
  uint32_t GetCount() const { return count_; }
  // Entries allocated for the pool (in use or free).
  uint32_t GetPoolSize() const { return allocated_; }
  // The number of entries in the longest chain.
  uint32_t LongestChain() const;

 private:
  struct Entry {
    uint32_t stamp;
    uint32_t address;
    uint16_t port;
    uint32_t id;    // the newest id delivered
    uint64_t seen;  // bit k: id - k was delivered (bit 0: id itself)
    Entry* chain_prev;
    Entry* chain_next;
    Entry* age_prev;  // toward the oldest
    Entry* age_next;  // toward the newest
  };
  struct Chunk;

  uint32_t BucketOf(uint32_t address, uint16_t port) const;
  Entry* Find(uint32_t address, uint16_t port) const;
  Entry* TakeEntry();
  void Unlink(Entry* entry);
  void LinkNewest(Entry* entry, uint32_t now);
  void Renew(Entry* entry, uint32_t now);
  static bool Record(Entry* entry, uint32_t id, uint32_t now);

  uint32_t max_age_;
  uint32_t bucket_count_;
  uint32_t chunk_size_;
  uint32_t max_entries_;
  uint32_t allocated_ = 0;
  unsigned char key_[16];
  Entry** buckets_ = nullptr;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  uint32_t count_ = 0;
  Entry* free_ = nullptr;  // linked through chain_next
  Chunk* chunks_ = nullptr;
};
