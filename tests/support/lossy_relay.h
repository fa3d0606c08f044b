// A lossy network for tests, in user space (the test kernel has no netem): a
// UDP relay that stands between peers and one target and drops, duplicates,
// delays and so reorders the datagrams it passes on.
//
// Peers send to the relay's port on 127.0.0.1 instead of the target. For
// every peer (address and port) the relay opens a socket of its own toward
// the target, so the target sees one sender per peer and its answers find the
// way back. A relay may also listen on a multicast group (Join): what it hears
// there it passes to the target as unicast.
//
// What happens to each datagram is its Fate: decided by an exact script, or
// by a seeded pattern. The pattern decides from a hash of the seed, the
// direction, the datagram's RUDP id (bytes 4-7; acknowledgements carry the id
// they answer) and how many copies of that id the relay has seen in that
// direction, so a run with one seed loses the same transmissions whatever the
// timing of the threads. Delays use real time (a steady clock) when the
// relay runs on a thread of its own (Start), or the caller's clock when the
// caller drives it (Open, then Pump with the time of its choice, as a test on
// simulated time does between two passes of the daemon's loop).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace testnet {

enum class Direction { kToTarget, kToPeer };

// What the relay does with one datagram: `copies` copies (0 drops it), the
// first after `delay_ms`, each further one `spacing_ms` later.
struct Fate {
  int copies = 1;
  uint32_t delay_ms = 0;
  uint32_t spacing_ms = 0;
};

// What a script is told about a datagram.
struct Passing {
  Direction direction;
  const uint8_t* data;
  size_t size;
  uint32_t id;    // RUDP id (bytes 4-7), 0 for datagrams shorter than 8 bytes
  uint32_t copy;  // how many datagrams with this id came this way before (0 for the first)
};

// A seeded pattern: per datagram, drop with `drop`, otherwise send two copies
// with `duplicate`; every copy is delayed by a time drawn from
// [min_delay_ms, max_delay_ms]. Probabilities are for each direction on its
// own; `to_peer` false leaves the way back clean.
struct LossPattern {
  double drop = 0;
  double duplicate = 0;
  uint32_t min_delay_ms = 0;
  uint32_t max_delay_ms = 0;
  uint64_t seed = 1;
  bool to_peer = true;
};

// What the relay has done so far.
struct RelayCounts {
  uint64_t received = 0;
  uint64_t dropped = 0;
  uint64_t sent = 0;  // copies sent on, duplicates included
};

class LossyRelay {
 public:
  using Script = std::function<Fate(const Passing&)>;

  // Forwards to target (IPv4 and port, host order). Start() opens it.
  LossyRelay(uint32_t target_ip, uint16_t target_port);
  ~LossyRelay();
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Before Start: the fates. A script wins over the pattern.
  void SetPattern(const LossPattern& pattern) { pattern_ = pattern; }
  void SetScript(Script script) { script_ = std::move(script); }
  // Before Start: listen on `group` (joined on 127.0.0.1) at `port` instead
  // of a free port of 127.0.0.1; answers then go out from that port.
  void Join(uint32_t group, uint16_t port);

  // Binds and starts the relay's thread; false when the socket fails.
  bool Start();
  // Binds without a thread; the caller then drives the relay with Pump.
  bool Open();
  // Takes every datagram waiting on the relay's sockets, decides its fate as
  // at `now_us` (the caller's clock), and sends the copies due by then.
  void Pump(uint64_t now_us);
  // Copies taken in but not yet sent on.
  size_t pending();
  // Stops the thread; delayed copies still queued are dropped.
  void Stop();

  uint16_t port() const { return port_; }
  RelayCounts counts();

  // A script that drops the first `n` copies toward the target of the
  // datagram with RUDP id `id`, and passes everything else at once.
  static Script DropFirstCopies(uint32_t id, uint32_t n);
  // The fate that `pattern` gives a datagram: for scripts that follow a
  // pattern and look at what it does.
  static Fate PatternFate(const LossPattern& pattern, const Passing& passing);

 private:
  struct Pending {
    uint64_t due_us;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
  };

  void Loop();
  void Receive(int fd, bool front, uint64_t now_us, std::vector<uint8_t>& buffer);
  void Relay(Direction direction, int from_fd, const sockaddr_in& peer, const uint8_t* data,
             size_t size, uint64_t now_us);
  Fate Decide(const Passing& passing) const;
  int BackSocket(const sockaddr_in& peer);
  void SendDue(uint64_t now_us);

  uint32_t target_ip_;
  uint16_t target_port_;
  uint32_t group_ = 0;
  uint16_t port_ = 0;
  LossPattern pattern_;
  Script script_;
  int front_ = -1;
  int wake_[2] = {-1, -1};
  std::map<uint64_t, int> back_;         // peer (address << 16 | port) -> socket
  std::map<int, sockaddr_in> peer_of_;   // socket -> peer
  std::map<uint64_t, uint32_t> copies_;  // (direction, id) -> copies seen
  std::vector<Pending> pending_;
  std::mutex mutex_;
  RelayCounts counts_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace testnet
