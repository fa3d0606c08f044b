// The load benchmark of `tolvanctl serve`'s web server: event-stream clients
// at once (100 by default) with one change a second, against the same server
// with no client at all (the raw baseline) in the same run. The server runs
// in a child process, so its processor time and memory are its own; the
// clients read in this process. One more client connects and never reads:
// the server must not keep buffering for it (its memory stays near the
// baseline's), and it is dropped once the socket stays full for the write
// time-out. Everything runs on loopback in a private network namespace.
//
//   serve_load [--clients N] [--seconds S] [--event-bytes B]
//
// Prints one line per run and the ratios; exits 1 when it cannot run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/netns.h"
#include "tools/ctl/serve_http.h"
#include "tools/ctl/serve_hub.h"

namespace {

struct Figures {
  double cpu_s = 0;      // the server's user + system time
  long peak_rss_kb = 0;  // the server's peak resident size
  long events = 0;       // events the reading clients received
  size_t left = 0;       // stream clients the server still served at the end
};

// The server: a 1 MiB snapshot like 50 nodes of 64 sources, one event a
// second once `streams` clients are in; reports its figures on `report`.
void Serve(int ready, int report, int seconds, size_t event_bytes, size_t streams) {
  ctl::ServeHub hub(4096, 200);
  hub.SetSnapshot(std::string(1 << 20, ' '));
  ctl::WebConfig config;
  config.max_streams = 200;
  ctl::WebServer web(hub, config);
  std::string error;
  uint16_t port = 0;
  if (web.Start("127.0.0.1", 0, &error)) port = web.port();
  (void)!write(ready, &port, sizeof port);
  if (port == 0) _exit(1);
  std::string event =
      "{\"event\":\"owner-changed\",\"pad\":\"" + std::string(event_bytes, 'x') + "\"}";
  // The changes start once every client is in.
  for (int i = 0; i < 500 && hub.clients() < streams; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    hub.Publish(event);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Figures f;
  f.left = hub.clients();
  web.Stop();
  FILE* status = fopen("/proc/self/status", "r");
  char line[256];
  while (status && fgets(line, sizeof line, status))
    if (strncmp(line, "VmHWM:", 6) == 0) f.peak_rss_kb = atol(line + 6);
  if (status) fclose(status);
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  f.cpu_s = cpu.tv_sec + cpu.tv_nsec / 1e9;
  (void)!write(report, &f, sizeof f);
  _exit(0);
}

int Connect(uint16_t port, int rcvbuf) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
  const char get[] = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(fd, get, sizeof get - 1);
  return fd;
}

// One run: `clients` readers and, when `stalled`, one client that never reads.
bool Run(int clients, bool stalled, int seconds, size_t event_bytes, Figures* out) {
  int ready[2], report[2];
  if (pipe(ready) != 0 || pipe(report) != 0) return false;
  pid_t child = fork();
  if (child == 0) Serve(ready[1], report[1], seconds, event_bytes, clients + (stalled ? 1 : 0));
  uint16_t port = 0;
  if (read(ready[0], &port, sizeof port) != sizeof port || port == 0) return false;
  std::vector<pollfd> fds;
  // httplib listens with a backlog of 5: clients come in a few at a time, as
  // browsers do, not all in one burst that the kernel would drop.
  for (int i = 0; i < clients; ++i) {
    fds.push_back({Connect(port, 0), POLLIN, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int quiet = stalled ? Connect(port, 4096) : -1;
  long events = 0;
  std::vector<char> buffer(1 << 16);
  pollfd done{report[0], POLLIN, 0};
  while (poll(&done, 1, 0) == 0) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (pollfd& p : fds) {
      if (!(p.revents & POLLIN)) continue;
      ssize_t n = read(p.fd, buffer.data(), buffer.size());
      for (ssize_t i = 0; i + 5 < n; ++i) events += memcmp(&buffer[i], "data:", 5) == 0;
      if (n <= 0) p.fd = -1;
    }
  }
  bool ok = read(report[0], out, sizeof *out) == sizeof *out;
  out->events = events;
  for (pollfd& p : fds) close(p.fd);
  if (quiet >= 0) close(quiet);
  waitpid(child, nullptr, 0);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 100, seconds = 30;
  size_t event_bytes = 400;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--clients"))
      clients = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--seconds"))
      seconds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--event-bytes"))
      event_bytes = strtoul(argv[i + 1], nullptr, 10);
  }
  std::string error;
  if (!testnet::EnterPrivateNetwork(&error)) {
    fprintf(stderr, "serve_load: %s\n", error.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  Figures base, load;
  if (!Run(0, false, seconds, event_bytes, &base) ||
      !Run(clients, true, seconds, event_bytes, &load)) {
    fprintf(stderr, "serve_load: a run failed\n");
    return 1;
  }
  printf("%d s, one change a second\n", seconds);
  printf("%-34s %8s %10s %12s %8s\n", "run", "cpu s", "peak KiB", "events read", "streams");
  printf("%-34s %8.3f %10ld %12ld %8zu\n", "no client (baseline)", base.cpu_s, base.peak_rss_kb,
         base.events, base.left);
  std::string name = std::to_string(clients) + " readers + 1 that stops reading";
  printf("%-34s %8.3f %10ld %12ld %8zu\n", name.c_str(), load.cpu_s, load.peak_rss_kb, load.events,
         load.left);
  printf("ratios to the baseline: processor time %.2f, peak memory %.2f; events read %ld of %ld\n",
         load.cpu_s / (base.cpu_s > 0 ? base.cpu_s : 1e-9),
         static_cast<double>(load.peak_rss_kb) / (base.peak_rss_kb > 0 ? base.peak_rss_kb : 1),
         load.events, static_cast<long>(clients) * seconds);
  return 0;
}
