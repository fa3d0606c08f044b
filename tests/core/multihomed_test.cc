// The whole daemon on a node with two interfaces, as on an audio PC: `audio`
// (198.18.0.2, the address the routing daemon reports) and `mgmt`
// (198.19.0.2) with the default route, and no route for the multicast range.
// Both veth pairs end in a second namespace, the far side: a requester on the
// audio network at 198.18.0.1, the management gateway at 198.19.0.1.
//
// Packet sockets on both interfaces capture what the daemon sends. Every
// datagram to the group or to the requester must leave `audio`, from the
// first one on (the full advert after the routing lines and the reply to an
// allocation asked for before the first slot check), and none `mgmt`; the
// log stays quiet once the node has settled; a moved interface address is
// left where it was joined. Simulated time: the test acts between two passes
// of the loop, on the loop's own thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "core/daemon.h"
#include "core/endpoints.h"
#include "core/schedule.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "platform/wait.h"
#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "tests/support/capture.h"
#include "tests/support/group_listener.h"
#include "tests/support/routing_stub.h"

namespace {

constexpr uint32_t kAudio = 0xC6120002;      // 198.18.0.2
constexpr uint32_t kMoved = 0xC6120003;      // 198.18.0.3, the address after a move
constexpr uint32_t kRequester = 0xC6120001;  // 198.18.0.1, on the far side
constexpr uint64_t kOwner = 0x00C0FFEE00000001ull;

bool Shell(const std::string& command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One datagram the daemon sent, as a capture on one interface saw it.
struct Sent {
  uint32_t src, dst;
  uint16_t port;
};

// Outgoing UDP over IPv4 on one interface, seen by a packet socket.
class InterfaceCapture {
 public:
  bool Open(const char* name) {
    // ETH_P_ALL: only such sockets see the packets an interface sends.
    fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_ALL));
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(if_nametoindex(name));
    return fd_ >= 0 && at.sll_ifindex != 0 &&
           bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~InterfaceCapture() {
    if (fd_ >= 0) close(fd_);
  }
  // Everything captured since the last call.
  std::vector<Sent> Take() {
    std::vector<Sent> out;
    unsigned char packet[2048];
    sockaddr_ll from{};
    socklen_t size = sizeof from;
    ssize_t n;
    while ((n = recvfrom(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from),
                         &size)) > 0) {
      size_t header = (packet[0] & 0x0F) * 4u;
      if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP) || n < 20 ||
          packet[9] != IPPROTO_UDP || static_cast<size_t>(n) < header + 8) {
        continue;
      }
      auto word = [&](size_t at) {
        return uint32_t(packet[at]) << 24 | uint32_t(packet[at + 1]) << 16 |
               uint32_t(packet[at + 2]) << 8 | packet[at + 3];
      };
      out.push_back({word(12), word(16), uint16_t(packet[header + 2] << 8 | packet[header + 3])});
      size = sizeof from;
    }
    return out;
  }

 private:
  int fd_ = -1;
};

std::string Describe(const std::vector<Sent>& sent) {
  std::string text;
  for (const Sent& s : sent) {
    text += std::string(FormatDottedAddress(s.src).text) + " -> " +
            FormatDottedAddress(s.dst).text + ":" + std::to_string(s.port) + "\n";
  }
  return text;
}

class MultiHomed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v ip >/dev/null") != 0) GTEST_SKIP() << "ip (iproute2) is missing";
    // The far side: a namespace of a thread of its own, which sets up its
    // ends of the veth pairs and opens the requester's sockets there.
    std::atomic<int> far_tid{0};
    std::atomic<bool> links_made{false};
    bool far_ok = false, links_ok = false;
    std::thread far([&] {
      far_ok = unshare(CLONE_NEWNET) == 0 && Shell("ip link set lo up");
      far_tid = static_cast<int>(gettid());
      while (far_ok && !links_made) usleep(1000);
      if (!far_ok || !links_ok) return;
      far_ok =
          Shell("ip addr add 198.18.0.1/24 dev audio-p") && Shell("ip link set audio-p up") &&
          Shell("ip neigh add 198.18.0.2 lladdr 02:00:00:00:00:02 dev audio-p nud permanent") &&
          Shell("ip addr add 198.19.0.1/24 dev mgmt-p") && Shell("ip link set mgmt-p up") &&
          requester_.Open(false, nullptr, 0, nullptr, nullptr) && heard_.Open(4001) &&
          heard_.GetSocket().JoinGroup(kGroup, kRequester) == 0;
    });
    while (far_tid == 0) usleep(1000);
    std::string far_ns = " netns " + std::to_string(far_tid.load());
    // This side: no route for the multicast range, the default route on mgmt.
    links_ok = far_ok && Shell("ip route del 224.0.0.0/4") &&
               Shell(
                   "ip link add audio address 02:00:00:00:00:02 type veth peer name audio-p"
                   " address 02:00:00:00:00:01" +
                   far_ns) &&
               Shell("ip link add mgmt type veth peer name mgmt-p" + far_ns) &&
               Shell("ip addr add 198.18.0.2/24 dev audio") && Shell("ip link set audio up") &&
               Shell("ip neigh add 198.18.0.1 lladdr 02:00:00:00:00:01 dev audio nud permanent") &&
               Shell("ip addr add 198.19.0.2/24 dev mgmt") && Shell("ip link set mgmt up") &&
               Shell("ip route add default via 198.19.0.1 dev mgmt");
    links_made = true;
    far.join();
    ASSERT_TRUE(links_ok && far_ok) << "cannot build the two-interface network";
    ASSERT_TRUE(audio_.Open("audio") && mgmt_.Open("mgmt"));
    ASSERT_TRUE(router_.Listen());
  }

  // Runs the daemon until `end_ms` of simulated time have passed; `step` is
  // called between passes with the elapsed time.
  template <typename Step>
  int RunDaemon(uint32_t end_ms, Step step) {
    tick::UseManual(0xFFFFFFFFu - 30000u);  // the counter wraps during the run
    wait_set_frozen_grace(0);
    stop_ = event_create(nullptr);
    static std::function<void(uint32_t)> hook;
    static uint64_t elapsed;
    elapsed = 0;
    hook = [&, end_ms](uint32_t t) {
      if (!router_.connected()) router_.Serve(lines_);
      step(t);
      if (t >= end_ms) event_set(stop_);
    };
    tick::SetAdvanceHook([](uint32_t from, uint32_t to) {
      elapsed += to - from;
      hook(static_cast<uint32_t>(elapsed));
    });
    int result = -1;
    std::thread daemon([&] {
      static const char* argv[] = {"tolvanadvd", nullptr};
      result = daemon_run(1, const_cast<char**>(argv), stop_);
    });
    daemon.join();
    tick::SetAdvanceHook(nullptr);
    event_close(stop_);
    return result;
  }

  // An allocation request for source 1, sent from the requester.
  void AskForSource1() {
    CMsg2 item;
    item.SetCode(FourCC("INDI"));
    item.SetInt64(adv::BUSY, kOwner);
    CMessage msg;
    msg.SetCode(adv::WRIN);
    msg.SetInt64(adv::REFI, kOwner);
    msg.SetMsg(adv::SourceId(1), &item);
    asked_ = requester_.SendMsg(To(kAudio, 4000), &msg, 0);
  }

  // Whether the requester heard the reply to its request on the group.
  bool ReplyHeard() {
    for (;;) {
      CMessage msg;
      if (!heard_.WaitForMsg(&msg, 0)) return false;
      if (msg.GetInt8(adv::ADVT) == kAdvertAllocReply && msg.GetInt64(adv::REFI) == kOwner)
        return true;
    }
  }

  // Checks that nothing left mgmt and everything on audio came from `src`.
  void ExpectAllOnAudio(const std::vector<Sent>& audio, const std::vector<Sent>& mgmt,
                        uint32_t src) {
    EXPECT_TRUE(mgmt.empty()) << "left the management interface:\n" << Describe(mgmt);
    for (const Sent& s : audio) {
      EXPECT_EQ(s.src, src) << Describe(audio);
      EXPECT_TRUE(s.dst == kGroup || s.dst == kRequester) << Describe(audio);
    }
  }

  static size_t Count(const std::vector<Sent>& sent, uint32_t dst) {
    size_t n = 0;
    for (const Sent& s : sent) n += s.dst == dst;
    return n;
  }

  InterfaceCapture audio_, mgmt_;
  CRUdpLayer3Client requester_;
  CRUdpLayer3Server heard_;
  testnet::RoutingStub router_;
  Event* stop_ = nullptr;
  std::string lines_ = "SET NIC_IPADDR:198.18.0.2 ADTS:900\nSRC 1 PSNM:One RTPA:239.192.0.1\n";
  bool asked_ = false;
};

TEST_F(MultiHomed, EveryMulticastLeavesTheAudioInterfaceAndTheLogStaysQuiet) {
  std::vector<Sent> early_audio, early_mgmt;  // before the first slot check
  size_t settled_log = 0, quiet_end_log = 0;
  bool heard = false;
  Captured log;
  int result = RunDaemon(75000, [&](uint32_t t) {
    if (t >= 500 && !asked_) {
      AskForSource1();
      // The request crosses the veth in real time, while simulated time
      // stands still here.
      pollfd server{endpoints_server_fd(), POLLIN, 0};
      (void)poll(&server, 1, 300);
    }
    if (!g_schedule.full_request_allowed) {
      for (const Sent& s : audio_.Take()) early_audio.push_back(s);
      for (const Sent& s : mgmt_.Take()) early_mgmt.push_back(s);
      heard = heard || ReplyHeard();
    }
    // From 12 s on the first slot check has adopted the interface; a minute.
    if (t >= 12000 && settled_log == 0) settled_log = log.Out().size() + log.Err().size();
    if (t >= 72000 && quiet_end_log == 0) quiet_end_log = log.Out().size() + log.Err().size();
  });
  std::string out = log.Out(), err = log.Err();
  log.Restore();
  ASSERT_EQ(result, 0) << err;
  ASSERT_TRUE(asked_);

  // The first allocation advert, full advert and reply, before the first
  // slot check.
  EXPECT_GE(Count(early_audio, kGroup), 3u) << out << err;
  ExpectAllOnAudio(early_audio, early_mgmt, kAudio);
  EXPECT_TRUE(heard) << "the requester heard no reply before the first slot check\n"
                     << Describe(early_audio);

  // The rest of the run: short adverts, full adverts, allocation adverts.
  std::vector<Sent> audio = audio_.Take(), mgmt = mgmt_.Take();
  EXPECT_GE(Count(audio, kGroup), 6u) << out;
  ExpectAllOnAudio(audio, mgmt, kAudio);

  printf(
      "capture over 75 s: %zu datagrams left audio, %zu left mgmt (%zu and %zu before the "
      "first slot check); %zu bytes of log in the settled minute\n",
      early_audio.size() + audio.size(), early_mgmt.size() + mgmt.size(), early_audio.size(),
      early_mgmt.size(), quiet_end_log - settled_log);
  EXPECT_EQ(quiet_end_log, settled_log) << "lines in a minute of a settled node:\n"
                                        << out.substr(std::min(settled_log, out.size())) << err;
  EXPECT_EQ(err.find("error"), std::string::npos) << err;
  EXPECT_EQ(err.find("join"), std::string::npos) << err;
}

TEST_F(MultiHomed, AMovedAddressIsLeftWhereItWasJoinedAndSentFromAtOnce) {
  ASSERT_TRUE(Shell("ip addr add 198.18.0.3/24 dev audio"));
  std::vector<Sent> before_audio, before_mgmt;
  uint32_t moved_at = 0;
  Captured log;
  int result = RunDaemon(40000, [&](uint32_t t) {
    if (t >= 15000 && moved_at == 0) {
      before_audio = audio_.Take();
      before_mgmt = mgmt_.Take();
      moved_at = t;
      router_.Send("SET NIC_IPADDR:198.18.0.3 ADTS:900\n");
    }
  });
  std::string out = log.Out(), err = log.Err();
  log.Restore();
  ASSERT_EQ(result, 0) << err;
  ExpectAllOnAudio(before_audio, before_mgmt, kAudio);
  // From the routing line on, every datagram comes from the new address.
  std::vector<Sent> after_audio = audio_.Take(), after_mgmt = mgmt_.Take();
  EXPECT_GE(Count(after_audio, kGroup), 2u);
  ExpectAllOnAudio(after_audio, after_mgmt, kMoved);
  // The slot check moved both memberships: left where they were joined.
  size_t first = out.find(") leave 239.192.255.3 on 198.18.0.2 ok\n");
  ASSERT_NE(first, std::string::npos) << out << err;
  EXPECT_NE(out.find(") leave 239.192.255.3 on 198.18.0.2 ok\n", first + 1), std::string::npos);
  EXPECT_NE(out.find(") join 239.192.255.3 on 198.18.0.3 ok\n", first), std::string::npos) << out;
  EXPECT_EQ(err.find("join"), std::string::npos) << err;
  EXPECT_EQ(out.find(" error\n"), std::string::npos) << out;  // no failed leave
}

}  // namespace
