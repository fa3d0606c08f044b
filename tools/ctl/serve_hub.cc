// See serve_hub.h.
#include "tools/ctl/serve_hub.h"

#include <chrono>

namespace ctl {

ServeHub::ServeHub(size_t capacity, size_t max_clients)
    : capacity_(capacity),
      max_clients_(max_clients),
      snapshot_(std::make_shared<const std::string>("{\"terminals\":[]}")) {}

void ServeHub::SetSnapshot(std::string json) {
  auto text = std::make_shared<const std::string>(std::move(json));
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot_ = std::move(text);
}

std::shared_ptr<const std::string> ServeHub::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

void ServeHub::SetNodes(std::map<uint32_t, uint16_t> nodes) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_ = std::move(nodes);
}

bool ServeHub::NodePort(uint32_t address, uint16_t* port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = nodes_.find(address);
  if (it == nodes_.end()) return false;
  *port = it->second;
  return true;
}

void ServeHub::Publish(std::string event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ring_.push_back(Event{next_seq_++, std::move(event)});
    while (ring_.size() > capacity_) ring_.pop_front();
  }
  changed_.notify_all();
}

uint64_t ServeHub::NextSeq() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_seq_;
}

bool ServeHub::Join() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || clients_ >= max_clients_) return false;
  ++clients_;
  return true;
}

void ServeHub::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clients_ > 0) --clients_;
}

size_t ServeHub::clients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clients_;
}

ServeHub::Wait ServeHub::Next(uint64_t* cursor, std::vector<Event>* out, size_t max,
                              int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool ready = changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return closed_ || *cursor < next_seq_; });
  if (closed_) return Wait::kClosed;
  if (!ready) return Wait::kTimeout;
  uint64_t oldest = ring_.empty() ? next_seq_ : ring_.front().seq;
  if (*cursor < oldest) return Wait::kBehind;
  for (size_t i = *cursor - oldest; i < ring_.size() && max > 0; ++i, --max) {
    out->push_back(ring_[i]);
    *cursor = ring_[i].seq + 1;
  }
  return Wait::kEvents;
}

void ServeHub::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

}  // namespace ctl
