// The allocation service of a running daemon, end to end in the private test
// network: a stand-in routing daemon gives the node two sources, a requester
// allocates, renews and is refused through the server port, and a listener
// on the advertisement group sees every reply and the lapse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "alloc/alloc_advert.h"
#include "core/daemon.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "rudp/rudp_layers.h"
#include "tests/support/alloc_fixture.h"

namespace alloctest {
namespace {

constexpr uint64_t W = 0x0A0B0C0D0E0F1011ull;
constexpr uint64_t V = 0x2222333344445555ull;
constexpr uint32_t kGroup = 0xEFC0FF03u;  // 239.192.255.3
constexpr uint32_t kLoopback = 0x7F000001u;

// A stand-in for the routing daemon: accepts one connection on 127.0.0.1:93,
// sends the node's settings and sources, and holds the link until stopped.
class FakeRouter {
 public:
  bool Start(const std::string& lines) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(93);
    addr.sin_addr.s_addr = htonl(kLoopback);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 1) != 0) {
      return false;
    }
    thread_ = std::thread([this, lines] {
      conn_fd_ = accept(listen_fd_, nullptr, nullptr);
      if (conn_fd_ >= 0 && write(conn_fd_, lines.data(), lines.size()) < 0) return;
    });
    return true;
  }
  ~FakeRouter() {
    shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
    if (conn_fd_ >= 0) close(conn_fd_);
  }

 private:
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  std::thread thread_;
};

class EndToEnd : public AllocTest {
 protected:
  void SetUp() override {
    AllocTest::SetUp();
    SetAllocationAdvertSender(nullptr);    // the real sender
    tick::UseOffset(0xFFFFFFFFu - 2000u);  // the lapse falls across the wrap
    ASSERT_TRUE(
        router_.Start("SET HWID:0x42 SACE:2\n"
                      "SRC 1 PSNM:one RTPA:239.192.1.1\n"
                      "SRC 2 PSNM:two RTPA:239.192.1.2\n"));
    ASSERT_TRUE(listener_.Open(4001));
    ip_mreq join{};
    join.imr_multiaddr.s_addr = htonl(kGroup);
    join.imr_interface.s_addr = htonl(kLoopback);
    ASSERT_EQ(setsockopt(listener_.GetSocket().GetHandle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join,
                         sizeof join),
              0);
    ASSERT_TRUE(requester_.Open(false, nullptr, 0, nullptr, nullptr));
    stop_ = event_create(nullptr);
    daemon_ = std::thread([this] {
      char* argv[] = {const_cast<char*>("tolvanadvd"), const_cast<char*>("-t"),
                      const_cast<char*>("1500"), nullptr};
      daemon_result_ = daemon_run(3, argv, stop_);
    });
  }
  void TearDown() override {
    event_set(stop_);
    daemon_.join();
    EXPECT_EQ(daemon_result_, 0);
    event_close(stop_);
    AllocTest::TearDown();
  }

  // The next allocation advert of type `advt` heard on the group within
  // `limit_ms`; false when none came.
  bool NextAdvert(int advt, uint32_t limit_ms, CMessage* out) {
    uint32_t start = GetTickCount();
    while (GetTickCount() - start < limit_ms) {
      CMessage msg;
      if (!listener_.WaitForMsg(&msg, 50)) continue;
      if (msg.GetCode() == Id("NEST") && msg.GetInt8(Id("ADVT")) == advt) {
        out->CopyFrom(&msg);
        return true;
      }
    }
    return false;
  }
  // Sends WRIN S001 {BUSY busy} with refi as an acknowledged message to the server.
  bool Request(uint64_t busy, uint64_t refi) {
    CMessage msg;
    msg.SetCode(Id("WRIN"));
    msg.SetInt64(kRefi, refi);
    CMsg2 item = Item(Id("INDI"), busy);
    msg.SetMsg(Id("S001"), &item);
    RUdpAddr to;
    to.SetAddress(kLoopback);
    to.SetPort(4000);
    return requester_.SendMsg(to, &msg, 'M');
  }
  // The mirror of the slot once it shows what `settled` asks for: it is
  // written right after the reply went out, so a reader may come first.
  template <typename Settled>
  MirrorEntry SettledMirror(int index, Settled settled) {
    MirrorEntry entry = ReadMirror(index);
    for (uint32_t start = GetTickCount(); !settled(entry) && GetTickCount() - start < 1000;) {
      usleep(5000);
      entry = ReadMirror(index);
    }
    return entry;
  }
  static uint64_t BusyOf(CMessage& advert, const char (&item)[5]) {
    CMsg2* record = advert.GetMsg(Id(item));
    return record != nullptr ? record->GetInt64(Id("BUSY")) : ~0ull;
  }

  FakeRouter router_;
  CRUdpLayer3Server listener_;
  CRUdpLayer3Client requester_;
  Event* stop_ = nullptr;
  std::thread daemon_;
  int daemon_result_ = -1;
};

TEST_F(EndToEnd, AllocateRenewRefuseAndLapse) {
  CMessage advert;
  // The node state becomes valid: the first periodic advert lists both sources free.
  ASSERT_TRUE(NextAdvert(3, 5000, &advert));
  EXPECT_EQ(BusyOf(advert, "S001"), 0u);
  EXPECT_EQ(BusyOf(advert, "S002"), 0u);
  EXPECT_EQ(advert.GetMsg(Id("TERM"))->GetInt16(Id("HWID")), 0x42);

  ASSERT_TRUE(Request(W, 0x1234));
  ASSERT_TRUE(NextAdvert(4, 2000, &advert));
  EXPECT_EQ(advert.GetInt64(kRefi), 0x1234u);
  EXPECT_EQ(BusyOf(advert, "S001"), W);
  EXPECT_EQ(BusyOf(advert, "S002"), 0u);
  MirrorEntry granted = SettledMirror(0, [](const MirrorEntry& m) { return m.swid == W; });
  EXPECT_EQ(granted.swid, W);

  usleep(5000);                     // so that the renewal's expiry lies in a later millisecond
  ASSERT_TRUE(Request(W, 0x1234));  // a renewal: no reply
  EXPECT_FALSE(NextAdvert(4, 400, &advert));
  MirrorEntry renewed =
      SettledMirror(0, [&](const MirrorEntry& m) { return m.expire != granted.expire; });
  EXPECT_EQ(renewed.swid, W);
  EXPECT_NE(renewed.expire, granted.expire);

  ASSERT_TRUE(Request(V, 0x5678));  // another owner: refused, with a reply
  ASSERT_TRUE(NextAdvert(4, 2000, &advert));
  EXPECT_EQ(advert.GetInt64(kRefi), 0x5678u);
  EXPECT_EQ(BusyOf(advert, "S001"), W);

  // Not renewed within 1500 ms: the lapse is announced at once (SACE 2).
  ASSERT_TRUE(NextAdvert(3, 4000, &advert));
  EXPECT_EQ(BusyOf(advert, "S001"), 0u);
  MirrorEntry lapsed = SettledMirror(
      0, [&](const MirrorEntry& m) { return m.swid == 0 && m.expire == renewed.expire; });
  EXPECT_EQ(lapsed.swid, 0u);
  EXPECT_EQ(lapsed.expire, renewed.expire);  // rewritten by the advert from the slot
  EXPECT_FALSE(ReadMirror(2).present);
}

}  // namespace
}  // namespace alloctest
