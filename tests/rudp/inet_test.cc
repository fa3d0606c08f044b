// IPv4 addresses and UDP sockets: address parsing, name lookups, bind,
// waits, receive limits and ownership of the descriptor.
#include "rudp/inet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/rudp/raw_peer.h"

namespace {

struct DottedCase {
  const char* text;
  uint32_t address;
};

TEST(ParseDottedAddress, Cases) {
  const DottedCase cases[] = {
      {"192.168.1.20", 0xC0A80114},
      {"192.168.1.20:4000", 0xC0A80114},
      {"255.255.255.255", 0xFFFFFFFF},
      {"10.1.2.3:", 0x0A010203},
      {"1.2.3.:80", 0x01020300},  // an empty number reads as 0
      {"1.2.3", 0},
      {"1.2.3.4.5", 0},
      {"1.2.3.256", 0},
      {"256.1.2.3", 0},
      {"1.2.x.4", 0},
      {"1.2.3:4", 0},
      {"0.0.0.0", 0},
      {"", 0},
      {"99999999999999999999.1.1.1", 0},  // a long number does not wrap into range
      {"1.2.3.4 ", 0},
  };
  for (const DottedCase& c : cases) {
    EXPECT_EQ(ParseDottedAddress(c.text), c.address) << c.text;
  }
  EXPECT_EQ(ParseDottedAddress(nullptr), 0u);
}

// What this machine's host name resolves to (IPv4, first answer), or 0.
uint32_t OwnAddress(std::string* name) {
  char buf[257] = {};
  if (gethostname(buf, 256) != 0) return 0;
  *name = buf;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(buf, nullptr, &hints, &res) != 0) return 0;
  uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return a;
}

struct FromStringCase {
  std::string text;
  uint16_t default_port;
  int result;
  uint32_t address;
  uint16_t port;
};

void CheckFromString(const std::vector<FromStringCase>& cases) {
  for (const FromStringCase& c : cases) {
    CInetAddress a;
    a.SetAddress(0x01010101, 9);
    EXPECT_EQ(a.SetFromString(c.text.c_str(), c.default_port), c.result) << c.text;
    EXPECT_EQ(a.GetAddress(), c.address) << c.text;
    EXPECT_EQ(a.GetPort(), c.port) << c.text;
  }
}

TEST(CInetAddress, SetFromString) {
  CheckFromString({
      {"10.1.2.3:4001", 4000, 0, 0x0A010203, 4001},
      {"10.1.2.3", 4000, 0, 0x0A010203, 4000},
      {"10.1.2.3:70000", 4000, 0, 0x0A010203, 70000 & 0xFFFF},  // truncated to 16 bits
      {"10.1.2.3:12ab", 4000, 0, 0x0A010203, 12},
      {"", 4000, -1, 0x01010101, 9},
      {":4000", 4000, -1, 0x01010101, 9},
      {std::string(80, 'a'), 4000, -1, 0x01010101, 9},  // too long: no lookup
      {std::string(80, 'a') + ":1", 4000, -1, 0x01010101, 9},
  });
}

// Names are looked up; this machine's own name must resolve for these.
TEST(CInetAddress, SetFromStringByName) {
  std::string host;
  const uint32_t own = OwnAddress(&host);
  if (own == 0)
    GTEST_SKIP() << "the host name \"" << host << "\" does not resolve to an IPv4 address";
  CheckFromString({
      {host + ":abc", 4000, 0, own, 0},  // a name; no digits give port 0
      {host, 4000, 0, own, 4000},
      {"localhost", 5, 0, own, 5},  // this machine's own name, not loopback
  });
}

TEST(CInetAddress, NumbersAndWildcard) {
  CInetAddress a;
  EXPECT_EQ(a.GetAddress(), 0u);
  EXPECT_EQ(a.GetPort(), 0u);
  EXPECT_EQ(a.SetAddress(0xEFC0FF03, 4001), 0);
  EXPECT_EQ(a.GetAddress(), 0xEFC0FF03u);
  EXPECT_EQ(a.GetPort(), 4001);
  EXPECT_EQ(a.SetAny(93), 0);
  EXPECT_EQ(a.GetAddress(), 0u);
  EXPECT_EQ(a.GetPort(), 93);
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(CInetSocket, CloseAndOwnership) {
  CInetSocket s;
  EXPECT_EQ(s.GetHandle(), -1);
  EXPECT_EQ(s.Close(), -1);
  ASSERT_EQ(s.Create(false), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.GetHandle(), -1);
  EXPECT_EQ(s.Close(), -1);

  int fd = -1;
  {
    CInetSocket owned;
    ASSERT_EQ(owned.Create(false), 0);
    fd = owned.GetHandle();
  }
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the destructor closed it
  EXPECT_EQ(errno, EBADF);
}

TEST(CInetSocket, Bind) {
  CInetSocket any;
  ASSERT_EQ(any.Create(false), 0);
  ASSERT_EQ(any.Bind(0, nullptr), 0);
  EXPECT_NE(BoundPort(any.GetHandle()), 0);  // chosen by the system

  CInetSocket named;
  ASSERT_EQ(named.Create(false), 0);
  EXPECT_EQ(named.Bind(4000, ""), -1);  // no address: the socket stays open
  EXPECT_NE(named.GetHandle(), -1);
  EXPECT_EQ(named.Bind(4000, "127.0.0.1"), 0);
  EXPECT_EQ(BoundPort(named.GetHandle()), 4000);

  CInetSocket foreign;
  ASSERT_EQ(foreign.Create(false), 0);
  EXPECT_EQ(foreign.Bind(4000, "198.18.0.1"), -1);  // not an address of this host
  EXPECT_EQ(foreign.GetHandle(), -1);               // a failed bind closes the socket
}

TEST(CInetSocket, SendReceiveAndTooLong) {
  RawPeer peer;
  CInetSocket s;
  ASSERT_EQ(s.Create(false), 0);
  ASSERT_EQ(s.Bind(4000, "127.0.0.1"), 0);
  EXPECT_GT(s.GetRcvBufSize(), 0);
  EXPECT_GT(s.GetSndBufSize(), 0);

  CInetAddress to;
  to.SetAddress(RawPeer::kLoopback, peer.port());
  EXPECT_EQ(s.SendTo(to, "hello", 5), 5);
  bool got = false;
  EXPECT_EQ(peer.Receive(1000, &got), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));

  peer.SendTo({1, 2, 3, 4, 5, 6, 7, 8, 9}, 4000);
  peer.SendTo({1, 2, 3, 4, 5, 6, 7, 8}, 4000);
  uint8_t buf[8];
  CInetAddress from;
  ASSERT_EQ(s.WaitReadable(1000), 1);
  errno = 0;
  EXPECT_EQ(s.ReceiveFrom(from, buf, sizeof(buf)), -1);  // one byte too long
  EXPECT_EQ(errno, EMSGSIZE);
  ASSERT_EQ(s.WaitReadable(1000), 1);
  EXPECT_EQ(s.ReceiveFrom(from, buf, sizeof(buf)), 8);  // the long one was consumed
  EXPECT_EQ(from.GetAddress(), RawPeer::kLoopback);
  EXPECT_EQ(from.GetPort(), peer.port());
}

TEST(CInetSocket, WaitReadable) {
  CInetSocket s;
  ASSERT_EQ(s.Create(false), 0);
  ASSERT_EQ(s.Bind(4000, "127.0.0.1"), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.WaitReadable(0), 0);
  EXPECT_EQ(s.WaitReadable(50), 0);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::milliseconds(500));

  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawPeer peer;
    peer.SendTo({1}, 4000);
  });
  EXPECT_EQ(s.WaitReadable(0xFFFFFFFFu), 1);  // no limit: until the datagram comes
  sender.join();

  CInetSocket closed;
  EXPECT_EQ(closed.WaitReadable(0), -1);
}

}  // namespace
