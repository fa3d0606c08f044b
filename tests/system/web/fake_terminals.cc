// Plays terminals that exist only on the wire, for the web-view tests: N
// terminals with M sources each, or one terminal whose every text field is
// markup and control characters (a spoofed advert), sending their full
// adverts to the advertisement group every PERIOD seconds for SECONDS.
//
//   fake_terminals --interface IP --first IP [--nodes N] [--sources M]
//                  [--markup] [--period S] [--seconds S]
//
// The adverts are built by the daemon's own builders; nothing is answered.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "advert/advert_sender.h"
#include "platform/tick.h"
#include "rudp/inet.h"
#include "rudp/rudp_layers.h"
#include "state/node_state.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void Fill(char* field, size_t size, const std::string& text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(size, text.size()));
}

NodeState Terminal(uint32_t address, int hwid, int sources, bool markup) {
  NodeState node;
  node_state_reset(node);
  node.INIP = address;
  node.HWID = static_cast<uint32_t>(hwid);
  node.ADVV = 1;
  node.UDPC = 4000;
  char name[40];
  snprintf(name, sizeof name, "stage-%03d", hwid);
  Fill(node.ATRN, 32, markup ? "<img src=x onerror=alert(1)>\a" : name);
  // Each fits its field; every one is markup that a page must show as text.
  static const char* kNames[] = {"<svg onload=1>", "<b>bold</b>", "\"><i>x</i>",
                                 "&lt;x&gt;\x1b[31m"};
  static const char* kLabels[] = {"<u>lbl</u>", "<a href=x>", "<!--", "<p>\t\x7f"};
  for (int n = 1; n <= sources; ++n) {
    SourceSlot& s = node_slot(node, n);
    s.PSID = static_cast<uint32_t>(hwid * 256 + n);
    s.FSID = 0xEFC00000u | static_cast<uint32_t>(hwid << 8) | static_cast<uint32_t>(n);
    s.BSID = 0xEFC10000u | static_cast<uint32_t>(hwid << 8) | static_cast<uint32_t>(n);
    s.FAST = 2;
    s.LPID = s.PSID;
    if (markup) {
      Fill(s.PSNM, sizeof s.PSNM, kNames[(n - 1) % 4]);
      Fill(s.LABL, sizeof s.LABL, kLabels[(n - 1) % 4]);
    } else {
      Fill(s.PSNM, sizeof s.PSNM, "Ch " + std::to_string(n) + " stage " + std::to_string(hwid));
      Fill(s.LABL, sizeof s.LABL, n % 8 == 1 ? "mix " + std::to_string(n / 8 + 1) : "");
    }
  }
  return node;
}

void Usage() {
  fprintf(stderr,
          "usage: fake_terminals --interface IP --first IP [--nodes N] [--sources M] [--markup]"
          " [--period S] [--seconds S]\n");
  exit(64);
}

}  // namespace

int main(int argc, char** argv) {
  std::string iface, first;
  int nodes = 1, sources = 4;
  bool markup = false;
  double period = 2, seconds = 60;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--interface")
      iface = value();
    else if (a == "--first")
      first = value();
    else if (a == "--nodes")
      nodes = atoi(value().c_str());
    else if (a == "--sources")
      sources = atoi(value().c_str());
    else if (a == "--markup")
      markup = true;
    else if (a == "--period")
      period = atof(value().c_str());
    else if (a == "--seconds")
      seconds = atof(value().c_str());
    else
      Usage();
  }
  uint32_t address = ParseDottedAddress(first.c_str());
  if (iface.empty() || address == 0 || nodes < 1 || sources < 0 || sources > 240) Usage();
  signal(SIGINT, [](int) { g_stop = 1; });
  signal(SIGTERM, [](int) { g_stop = 1; });

  CRUdpLayer3Client client;
  if (!client.Open(false, iface.c_str(), 0, nullptr, nullptr)) {
    fprintf(stderr, "fake_terminals: cannot open the client (error %u)\n", client.GetError());
    return 1;
  }
  std::vector<NodeState> terminals;
  for (int n = 0; n < nodes; ++n)
    terminals.push_back(Terminal(address + static_cast<uint32_t>(n), 100 + n, sources, markup));
  uint32_t start = GetTickCount();
  while (!g_stop && GetTickCount() - start < seconds * 1000) {
    for (NodeState& node : terminals) {
      AdvertCursor cursor;
      do SendAdvert(&client, 0xEFC0FF03, 4001, node, 1, &cursor);
      while (cursor.index != 0);
    }
    for (int waited = 0; waited < period * 1000 && !g_stop; waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}
