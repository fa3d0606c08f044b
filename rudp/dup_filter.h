// The duplicate filter of an RUDP server: the last delivered message id of
// every sender (address and port), so that a retransmission whose first copy
// was delivered is not delivered again.
//
// Entries live in a fixed number of hash chains and in one age list, oldest
// first. An entry is forgotten once more than the maximum age has passed
// since it last recorded a new id; repeats do not renew it. Entries come from
// a pool that grows by chunks and never shrinks, so that checking never
// allocates once the pool is large enough. Times are tick counts.
#pragma once

#include <cstdint>

class CRUdpDupFilter {
 public:
  CRUdpDupFilter(uint32_t max_age_ms = 10000, uint32_t buckets = 17, uint32_t chunk = 32);
  virtual ~CRUdpDupFilter();
  CRUdpDupFilter(const CRUdpDupFilter&) = delete;
  CRUdpDupFilter& operator=(const CRUdpDupFilter&) = delete;

  // True when `id` is the last id recorded for (address, port); otherwise
  // records it (renewing the sender's time stamp) and gives false.
  bool IsRepeat(uint32_t address, uint16_t port, uint32_t id);
  // Forgets every sender whose entry is older than the maximum age.
  void Age();
  // Senders remembered.
  uint32_t GetCount() const { return count_; }

 private:
  struct Entry {
    uint32_t stamp;
    uint32_t address;
    uint16_t port;
    uint32_t id;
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

  uint32_t max_age_;
  uint32_t bucket_count_;
  uint32_t chunk_size_;
  Entry** buckets_ = nullptr;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  uint32_t count_ = 0;
  Entry* free_ = nullptr;  // linked through chain_next
  Chunk* chunks_ = nullptr;
};
