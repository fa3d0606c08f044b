// A flood of acknowledged packets from spoofed on-link addresses that never
// answer ARP: the server's acknowledgements to them wait in the kernel's
// neighbour queues for seconds. The server must neither stall on its sends nor
// let those waiting acknowledgements take the room of a genuine peer's.
//
// The test's private network gets a veth pair; the server's address sits on
// one end with a /15, and the spoofed senders come from the part of that
// subnet behind the other end, where nothing answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "rudp/rudp_layers.h"
#include "tests/rudp/raw_peer.h"

namespace {

constexpr uint32_t kServerIp = 0xC6120001;     // 198.18.0.1, on veth end v0
constexpr uint32_t kSpoofedBase = 0xC6130000;  // 198.19.0.0/16, on link, silent
constexpr uint16_t kPort = 4000;

// Sends IPv4/UDP datagrams with any source address.
class Spoofer {
 public:
  Spoofer() : fd_(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}
  ~Spoofer() { close(fd_); }
  bool ok() const { return fd_ >= 0; }

  void Send(uint32_t source, uint32_t id) {
    std::vector<uint8_t> payload = MakePacket(3, RUDP_MSG, id, {'X', 'X', 'X', 'X', 0, 0});
    std::vector<uint8_t> datagram(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* ip = reinterpret_cast<iphdr*>(datagram.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(datagram.size()));
    ip->saddr = htonl(source);
    ip->daddr = htonl(kServerIp);
    auto* udp = reinterpret_cast<udphdr*>(ip + 1);
    udp->source = htons(5000);
    udp->dest = htons(kPort);
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    memcpy(udp + 1, payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kServerIp);
    sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_;
};

class SpoofedFlood : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system("ip link add v0 type veth peer name v1 && "
                     "ip addr add 198.18.0.1/15 dev v0 && "
                     "ip link set v0 up && ip link set v1 up"),
              0);
    ASSERT_TRUE(spoofer.ok());
    ASSERT_TRUE(server.Open(kPort));
    serving = std::thread([this] {
      CMessage msg;
      while (!stop) {
        if (server.WaitForMsg(&msg, 20)) ++delivered;
      }
    });
  }
  void TearDown() override {
    stop = true;
    serving.join();
  }

  Spoofer spoofer;
  CRUdpLayer3Server server;
  std::thread serving;
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
};

TEST_F(SpoofedFlood, GenuinePeerKeepsGettingItsAcknowledgements) {
  // 2000 spoofed senders in one second, each waiting about 3 s for an ARP
  // answer that never comes: more acknowledgements than a default send
  // buffer holds are held in the neighbour queues at once.
  for (uint32_t i = 0; i < 2000; ++i) {
    spoofer.Send(kSpoofedBase + 1 + i, i + 1);
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  CRUdpLayer3Client client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RUdpAddr to;
  to.SetAddress(kServerIp);
  to.SetPort(kPort);
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    CMessage msg;
    msg.SetCode(0x57524E4E);
    msg.SetInt32(0x49444E54, i);
    if (client.SendMsg(to, &msg, RUDP_MSG)) ++answered;
  }
  EXPECT_EQ(answered, 10) << "error " << client.GetError();
  EXPECT_GE(delivered, 10);
}

}  // namespace
