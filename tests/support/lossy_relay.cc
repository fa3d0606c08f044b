// The lossy relay's thread: one poll over the front socket, the sockets
// toward the target and a wake pipe, with the delayed copies sent when due.
#include "tests/support/lossy_relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace testnet {

namespace {

constexpr size_t kMaxDatagram = 65536;

uint64_t NowUs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

sockaddr_in Address(uint32_t ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

// splitmix64: a well-mixed hash of one 64-bit value.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A uniform number in [0, 1) from the hash.
double Unit(uint64_t h) {
  return static_cast<double>(h >> 11) / 9007199254740992.0;
}

uint32_t IdOf(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  return static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
         static_cast<uint32_t>(data[6]) << 8 | data[7];
}

}  // namespace

LossyRelay::LossyRelay(uint32_t target_ip, uint16_t target_port)
    : target_ip_(target_ip), target_port_(target_port) {}

LossyRelay::~LossyRelay() {
  Stop();
}

void LossyRelay::Join(uint32_t group, uint16_t port) {
  group_ = group;
  port_ = port;
}

bool LossyRelay::Start() {
  if (!Open()) return false;
  running_ = true;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

bool LossyRelay::Open() {
  front_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (front_ < 0 || pipe(wake_) != 0) return false;
  int one = 1;
  setsockopt(front_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Address(group_ != 0 ? INADDR_ANY : INADDR_LOOPBACK, port_);
  if (bind(front_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  if (group_ != 0) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(group_);
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (setsockopt(front_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return false;
  }
  socklen_t length = sizeof a;
  getsockname(front_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  return true;
}

void LossyRelay::Stop() {
  if (running_.exchange(false)) {
    char byte = 0;
    if (write(wake_[1], &byte, 1) < 0) {
    }
    thread_.join();
  }
  for (auto& [key, fd] : back_) close(fd);
  back_.clear();
  peer_of_.clear();
  for (int* fd : {&front_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

size_t LossyRelay::pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

RelayCounts LossyRelay::counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

LossyRelay::Script LossyRelay::DropFirstCopies(uint32_t id, uint32_t n) {
  return [id, n](const Passing& p) {
    Fate fate;
    if (p.direction == Direction::kToTarget && p.id == id && p.copy < n) fate.copies = 0;
    return fate;
  };
}

Fate LossyRelay::Decide(const Passing& p) const {
  return script_ ? script_(p) : PatternFate(pattern_, p);
}

Fate LossyRelay::PatternFate(const LossPattern& pattern, const Passing& p) {
  Fate fate;
  if (p.direction == Direction::kToPeer && !pattern.to_peer) return fate;
  uint64_t key = Mix(pattern.seed ^ Mix(uint64_t{p.id} << 33 | uint64_t{p.copy} << 1 |
                                        (p.direction == Direction::kToPeer)));
  if (Unit(key) < pattern.drop) {
    fate.copies = 0;
    return fate;
  }
  key = Mix(key);
  if (Unit(key) < pattern.duplicate) fate.copies = 2;
  uint32_t span = pattern.max_delay_ms - pattern.min_delay_ms;
  key = Mix(key);
  fate.delay_ms = pattern.min_delay_ms + static_cast<uint32_t>(Unit(key) * (span + 1));
  key = Mix(key);
  fate.spacing_ms = static_cast<uint32_t>(Unit(key) * (span + 1));
  return fate;
}

// The socket toward the target for this peer, made on its first datagram.
int LossyRelay::BackSocket(const sockaddr_in& peer) {
  uint64_t key = uint64_t{ntohl(peer.sin_addr.s_addr)} << 16 | ntohs(peer.sin_port);
  auto it = back_.find(key);
  if (it != back_.end()) return it->second;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Address(INADDR_LOOPBACK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  back_[key] = fd;
  peer_of_[fd] = peer;
  return fd;
}

void LossyRelay::Relay(Direction direction, int from_fd, const sockaddr_in& peer,
                       const uint8_t* data, size_t size, uint64_t now_us) {
  Passing p{direction, data, size, IdOf(data, size), 0};
  uint64_t copy_key = uint64_t{p.id} << 1 | (direction == Direction::kToPeer);
  p.copy = copies_[copy_key]++;
  Fate fate = Decide(p);
  int fd = direction == Direction::kToTarget ? BackSocket(peer) : front_;
  sockaddr_in to =
      direction == Direction::kToTarget ? Address(target_ip_, target_port_) : peer_of_[from_fd];
  std::lock_guard<std::mutex> lock(mutex_);
  ++counts_.received;
  if (fate.copies <= 0 || fd < 0) {
    ++counts_.dropped;
    return;
  }
  uint64_t due = now_us + uint64_t{fate.delay_ms} * 1000;
  for (int i = 0; i < fate.copies; ++i) {
    pending_.push_back({due, fd, to, std::vector<uint8_t>(data, data + size)});
    due += uint64_t{fate.spacing_ms} * 1000;
  }
}

void LossyRelay::SendDue(uint64_t now_us) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.due_us < b.due_us; });
  size_t sent = 0;
  for (; sent < pending_.size() && pending_[sent].due_us <= now_us; ++sent) {
    const Pending& p = pending_[sent];
    sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to),
           sizeof p.to);
    ++counts_.sent;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent));
}

// Takes the datagrams waiting on `fd` (the front socket when `front`).
void LossyRelay::Receive(int fd, bool front, uint64_t now_us, std::vector<uint8_t>& buffer) {
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return;
    Relay(front ? Direction::kToTarget : Direction::kToPeer, fd, from, buffer.data(),
          static_cast<size_t>(n), now_us);
  }
}

void LossyRelay::Pump(uint64_t now_us) {
  std::vector<uint8_t> buffer(kMaxDatagram);
  Receive(front_, true, now_us, buffer);
  std::vector<int> backs;
  for (auto& [fd, peer] : peer_of_) backs.push_back(fd);
  for (int fd : backs) Receive(fd, false, now_us, buffer);
  SendDue(now_us);
}

void LossyRelay::Loop() {
  std::vector<uint8_t> buffer(kMaxDatagram);
  while (running_) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {front_, POLLIN, 0}};
    for (auto& [fd, peer] : peer_of_) fds.push_back({fd, POLLIN, 0});
    int timeout = 50;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uint64_t now = NowUs();
      for (const Pending& p : pending_) {
        int left = p.due_us <= now ? 0 : static_cast<int>((p.due_us - now + 999) / 1000);
        timeout = std::min(timeout, left);
      }
    }
    poll(fds.data(), fds.size(), timeout);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) Receive(fds[i].fd, i == 1, NowUs(), buffer);
    }
    SendDue(NowUs());
  }
}

}  // namespace testnet
