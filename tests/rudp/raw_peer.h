// A plain UDP socket on 127.0.0.1 for the transport tests: the "other side"
// that sends exact bytes (forged packets, acknowledgements) and shows exactly
// what arrived.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "tests/support/socket_util.h"

class RawPeer {
 public:
  // Bound to 127.0.0.1:port (port 0: chosen by the system), or to the
  // wildcard address when `any` is set.
  explicit RawPeer(uint16_t port = 0, bool any = false) {
    fd_ = socket_open(false);
    socket_set_option(fd_, SocketOption::kReuseAddress, 1);
    socket_bind(fd_, any ? 0 : kLoopback, port);
    port_ = testnet::LocalPort(fd_);
  }
  ~RawPeer() { socket_close(fd_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  static constexpr uint32_t kLoopback = 0x7F000001;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  bool Join(uint32_t group) { return socket_membership(fd_, true, group, kLoopback) == 0; }

  void SendTo(const std::vector<uint8_t>& bytes, uint16_t port, uint32_t ip = kLoopback) {
    socket_send_to(fd_, ip, port, bytes.data(), static_cast<int>(bytes.size()));
  }

  // The next datagram within `ms`; `got` false when none came. The sender's
  // port goes to `from_port`.
  std::vector<uint8_t> Receive(int ms, bool* got, uint16_t* from_port = nullptr) {
    *got = testnet::ReadableWithin(fd_, ms);
    if (!*got) return {};
    std::vector<uint8_t> data(70000);
    uint32_t address = 0;
    uint16_t port = 0;
    int n = socket_receive_from(fd_, data.data(), static_cast<int>(data.size()), &address, &port);
    data.resize(n < 0 ? 0 : static_cast<size_t>(n));
    if (from_port != nullptr) *from_port = port;
    return data;
  }

  // Every datagram that arrives within `ms` of the last one.
  std::vector<std::vector<uint8_t>> Drain(int ms) {
    std::vector<std::vector<uint8_t>> all;
    bool got = true;
    for (;;) {
      std::vector<uint8_t> d = Receive(ms, &got);
      if (!got) return all;
      all.push_back(d);
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A packet header (and payload) as the transport writes it.
inline std::vector<uint8_t> MakePacket(uint8_t layer, uint8_t kind, uint32_t id,
                                       const std::vector<uint8_t>& payload = {},
                                       uint8_t version = 2, uint8_t mark = 7) {
  std::vector<uint8_t> p(16 + payload.size(), 0);
  p[0] = layer;
  p[1] = kind;
  p[2] = version;
  p[3] = mark;
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  for (size_t i = 0; i < payload.size(); ++i) p[16 + i] = payload[i];
  return p;
}

inline std::vector<uint8_t> MakeAck(char answer, uint32_t id) {
  return {0,
          static_cast<uint8_t>(answer),
          0,
          7,
          static_cast<uint8_t>(id >> 24),
          static_cast<uint8_t>(id >> 16),
          static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id)};
}

inline uint32_t IdOf(const std::vector<uint8_t>& p) {
  return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 |
         static_cast<uint32_t>(p[6]) << 8 | p[7];
}
