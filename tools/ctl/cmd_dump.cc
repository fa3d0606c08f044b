// tolvanctl dump: every datagram heard on the advertisement group (and on a
// unicast port when asked), one line each with time, sender and receiver and
// the message as the daemon's message dump renders it, escaped like every
// text from the network (one datagram, one line); or a capture file, also to
// standard output.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/tick.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/dump_line.h"
#include "tools/ctl/listener.h"
#include "tools/ctl/os.h"
#include "tools/ctl/pcap_writer.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

namespace {

std::string Endpoint(uint32_t ip, uint16_t port) {
  return IpText(ip) + ":" + std::to_string(port);
}

// Listens on the unicast port without taking a datagram from the program
// that holds it: through a capture socket, or, where this process may not
// capture, on a socket of its own only while no other program holds the port.
bool OpenPortBeside(Listener& port, const DumpOptions& o, std::string* error) {
  uint16_t number = static_cast<uint16_t>(o.unicast_port);
  if (port.OpenCapture(number, o.net.iface, error)) return true;
  // Refused for want of the right (EPERM), not for want of the means (ENOSYS).
  bool right_missing = errno == EPERM;
  std::string capture_error = *error;
  port.Close();
  if (PortHeld(number)) {
    *error =
        "another program (a daemon?) holds it, and listening beside it needs a capture "
        "socket: " +
        capture_error + (right_missing ? " (run as root or with CAP_NET_RAW)" : "");
    return false;
  }
  return port.OpenPort(number, o.net.iface, error);
}

}  // namespace

int RunDump(const DumpOptions& o) {
  Listener group, port;
  std::vector<Listener*> listeners{&group};
  std::string error;
  if (!group.OpenGroup(o.net.group, o.net.port, o.net.iface, &error)) {
    fprintf(stderr, "tolvanctl: cannot listen on %s: %s (%s)\n",
            Endpoint(o.net.group, o.net.port).c_str(), error.c_str(),
            o.net.iface != 0 ? "is --interface an address of this machine?"
                             : "choose the audio network's interface with --interface");
    return kExitRefused;
  }
  if (o.unicast_port >= 0 && !OpenPortBeside(port, o, &error)) {
    fprintf(stderr, "tolvanctl: cannot listen on port %d: %s\n", o.unicast_port, error.c_str());
    return kExitRefused;
  }
  if (o.unicast_port >= 0) listeners.push_back(&port);
  PcapWriter pcap;
  if (o.pcap == "-" && IsTerminal(stdout)) {
    fprintf(stderr,
            "tolvanctl: --pcap -: standard output is a terminal; redirect it to a file "
            "or a program (tcpdump -r -)\n");
    return kExitUsage;
  }
  if (!o.pcap.empty() && !pcap.Open(o.pcap, &error)) {
    fprintf(stderr, "tolvanctl: %s\n", error.c_str());
    return kExitRefused;
  }
  uint32_t start = GetTickCount();
  uint32_t span = static_cast<uint32_t>(o.timeout_s * 1000 + 0.5);
  long heard = 0;
  bool ok = true;
  while (!StopRequested() && (o.count == 0 || heard < o.count) && ok && !StdoutGone()) {
    uint32_t elapsed = GetTickCount() - start;
    if (o.timeout_s > 0 && elapsed >= span) break;
    // Bounded, so that a reader of standard output that went away is noticed.
    int wait = o.timeout_s > 0 ? static_cast<int>(std::min<uint32_t>(span - elapsed, 500)) : 500;
    int ready = WaitAny(listeners, wait);
    Datagram d;
    if (ready < 0 || !listeners[ready]->Receive(&d)) continue;
    ++heard;
    if (!o.pcap.empty()) {
      ok = pcap.Write(d);
    } else {
      printf("%s\n", DumpLine(d, o.mode).c_str());
      fflush(stdout);
    }
  }
  if (!o.pcap.empty()) {
    ok = pcap.Close() && ok;
    if (!ok) {
      fprintf(stderr, "tolvanctl: %s: cannot write\n", o.pcap.c_str());
      return kExitRefused;
    }
    fprintf(stderr, "tolvanctl: %ld packets written to %s\n", heard,
            o.pcap == "-" ? "standard output" : o.pcap.c_str());
  }
  return kExitOk;
}

}  // namespace ctl
