// spoof_adverts: sends adverts on behalf of terminals that do not exist, as a
// hostile or broken device on the audio network could, for the system test
// tests/system/tolvanctl_hostile.sh and its figures. Runs only inside the
// test's private namespaces.
//
//   spoof_adverts short COUNT FIRST_IP [GROUP:PORT]
//       one short advert for each of COUNT terminals, addresses FIRST_IP and
//       up (HWID = its number), at most 5000 a second
//   spoof_adverts full COUNT FIRST_IP SOURCES [GROUP:PORT]
//       one full advert of SOURCES sources (in pieces of 8) for each
//   spoof_adverts bogus [GROUP:PORT]
//       short adverts naming addresses no host has: 224.18.0.251,
//       240.18.0.251, 0.0.198.18, 255.255.255.255, 127.0.0.1 and the
//       advertisement group itself with UDPC 4001
// Exit status 0 when every datagram went out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "advert/advert_sender.h"
#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"
#include "state/node_state.h"

namespace {

int g_socket = -1;
sockaddr_in g_to{};
uint32_t g_id = 1;
long g_failed = 0;

void Send(const CMsg2& msg) {
  std::vector<uint8_t> packet(RUDP_HEADER_SIZE + msg.GetEncodedSize(), 0);
  packet[0] = 3;  // layer
  packet[1] = RUDP_DGRM;
  packet[2] = 2;  // message version
  packet[3] = RUDP_MARK;
  uint32_t id = htonl(g_id++);
  memcpy(&packet[4], &id, 4);
  msg.Encode(packet.data() + RUDP_HEADER_SIZE);
  if (sendto(g_socket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&g_to),
             sizeof g_to) < 0)
    ++g_failed;
}

NodeState Terminal(uint32_t ip, uint16_t hwid, int sources) {
  NodeState node;
  node_state_reset(node);
  node.INIP = ip;
  node.HWID = hwid;
  node.ADVV = 1;
  snprintf(node.ATRN, sizeof node.ATRN, "spoof-%u", hwid);
  for (int n = 1; n <= sources; ++n) {
    SourceSlot& s = node_slot(node, n);
    s.PSID = static_cast<uint32_t>(n);
    s.FSID = 0xEFC00000u | static_cast<uint32_t>(n);
    snprintf(s.PSNM, sizeof s.PSNM, "SPOOF %d", n);
  }
  return node;
}

void Advertise(NodeState& node, int mode) {
  AdvertCursor cursor;
  do {
    CMessage msg;
    if (BuildAdvert(node, mode, &cursor, &msg).send) Send(msg);
  } while (mode == kAdvertFull && cursor.index != 0);
}

// Keeps to `per_second` datagrams (roughly) by sleeping every 100.
void Pace(long sent, long per_second) {
  if (sent % 100 == 0) {
    timespec pause{0, static_cast<long>(100 * 1000000000.0 / per_second)};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: spoof_adverts short|full|bogus ...\n");
    return 64;
  }
  std::string what = argv[1];
  int group_arg = what == "short" ? 4 : what == "full" ? 5 : 2;
  std::string group = argc > group_arg ? argv[group_arg] : "239.192.255.3:4001";
  CInetAddress to;
  if (to.SetFromString(group.c_str(), 4001) != 0) return 64;
  g_to.sin_family = AF_INET;
  g_to.sin_port = htons(to.GetPort());
  g_to.sin_addr.s_addr = htonl(to.GetAddress());
  g_socket = socket(AF_INET, SOCK_DGRAM, 0);
  int ttl = 4;
  setsockopt(g_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);

  if (what == "bogus") {
    for (uint32_t ip : {0xE01200FBu, 0xF01200FBu, 0x0000C612u, 0xFFFFFFFFu, 0x7F000001u}) {
      NodeState node = Terminal(ip, 7, 0);
      Advertise(node, kAdvertShort);
    }
    NodeState group_node = Terminal(0xEFC0FF03, 8, 0);
    group_node.UDPC = 4001;
    Advertise(group_node, kAdvertShort);
  } else if ((what == "short" && argc >= 4) || (what == "full" && argc >= 5)) {
    long count = strtol(argv[2], nullptr, 10);
    uint32_t first = ParseDottedAddress(argv[3]);
    int sources = what == "full" ? atoi(argv[4]) : 0;
    for (long i = 0; i < count; ++i) {
      NodeState node =
          Terminal(first + static_cast<uint32_t>(i), static_cast<uint16_t>(i + 1), sources);
      Advertise(node, what == "full" ? kAdvertFull : kAdvertShort);
      Pace(i + 1, what == "full" ? 400 : 5000);
    }
  } else {
    fprintf(stderr, "usage: spoof_adverts short|full|bogus ...\n");
    return 64;
  }
  close(g_socket);
  return g_failed == 0 ? 0 : 1;
}
