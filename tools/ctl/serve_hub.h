// What the web server's threads share with the thread that keeps the
// browse model: the latest JSON of the whole network, the nodes that may be
// asked for an allocation, and a bounded ring of change events that every
// event-stream client reads at its own pace.
//
// Memory stays bounded whatever the clients do: the ring holds at most
// `capacity` events, a client whose place has been overwritten is told so
// (it is then dropped, and a browser reconnects and reloads the snapshot),
// and the number of stream clients is capped. All members are thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ctl {

class ServeHub {
 public:
  ServeHub(size_t capacity, size_t max_clients);

  // The network as JSON; readers get the text that was current when asked.
  void SetSnapshot(std::string json);
  std::shared_ptr<const std::string> Snapshot() const;

  // The server port of each node heard (by address); allocation requests go
  // only to these.
  void SetNodes(std::map<uint32_t, uint16_t> nodes);
  bool NodePort(uint32_t address, uint16_t* port) const;

  // Appends one event (one line of JSON) and wakes the readers.
  void Publish(std::string event);
  // The sequence number that the next event will get; events count from 1.
  uint64_t NextSeq() const;

  // A stream client joins (false when the cap is reached) and leaves.
  bool Join();
  void Leave();
  size_t clients() const;

  enum class Wait { kEvents, kTimeout, kBehind, kClosed };
  struct Event {
    uint64_t seq;
    std::string line;
  };
  // Waits up to `timeout_ms` for events from `*cursor` on; kEvents appends
  // them to `out` (at most `max` of them) and moves the cursor past them.
  // kBehind: the cursor's events have left the ring.
  Wait Next(uint64_t* cursor, std::vector<Event>* out, size_t max, int timeout_ms);

  // Wakes every reader for good (kClosed).
  void Close();

 private:
  const size_t capacity_, max_clients_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const std::string> snapshot_;
  std::map<uint32_t, uint16_t> nodes_;
  std::deque<Event> ring_;
  uint64_t next_seq_ = 1;
  size_t clients_ = 0;
  bool closed_ = false;
};

}  // namespace ctl
