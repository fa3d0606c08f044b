// The benchmark's own view of the system: a private network and a private
// tmpfs, UDP sockets, the kernel's per-socket counters, child processes and
// their CPU time and resident memory. Nothing here touches the machine's own
// network, key store or system log.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Moves the process into a private network namespace (loopback up, multicast
// routed to it) and a private mount namespace with a tmpfs on /tmp, so that
// the key store and every file the run writes vanish with it. False with a
// reason when that is not possible.
bool EnterPrivateWorld(std::string* error);
// Only a further private network namespace (for a run that must not see the
// traffic of the others).
bool EnterPrivateNetwork(std::string* error);

uint64_t NowNs();  // CLOCK_MONOTONIC
void SleepNs(uint64_t ns);

// A UDP socket bound to 0.0.0.0:port (any port when 0), SO_REUSEADDR; -1 on
// failure. With `group` it also joins that group on 127.0.0.1.
int UdpSocket(uint16_t port, uint32_t group = 0);
bool SendTo(int fd, uint32_t ip, uint16_t port, const void* data, size_t size);
// The raw baseline of a request and its answer: sends every datagram that
// reaches UDP `port` straight back to its sender, for ever.
[[noreturn]] void EchoForever(uint16_t port);
// Waits up to `ms` for a datagram; its length, or -1 on time-out.
int Receive(int fd, void* buffer, size_t size, int ms);

// The kernel's counters of the UDP sockets bound to `port` (summed).
struct PortStats {
  bool found = false;
  uint64_t rx_queue = 0;  // bytes queued
  uint64_t drops = 0;
};
PortStats UdpPortStats(uint16_t port);
// Waits until nothing is queued on `port` (up to `ms`); false on time-out.
bool WaitDrained(uint16_t port, int ms);

// Starts a program with extra environment and its output in `log` (stdout
// and stderr, or /dev/null when empty); it is killed when the benchmark dies.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& log);
// Runs `body` in a forked child (killed when the benchmark dies).
pid_t Fork(const std::function<void()>& body);
// SIGINT, then SIGKILL after two seconds; waits for it.
void Stop(pid_t pid);
bool Alive(pid_t pid);

// Keeps every thread of `pid` (0: this process) on processor `cpu`; -1 lets
// them run anywhere again. False when the system refused.
bool PinTo(pid_t pid, int cpu);

uint64_t CpuNs(pid_t pid);   // CPU time of all its threads
uint64_t RssKiB(pid_t pid);  // VmRSS

// Writes `text` to `path`; false on failure.
bool WriteFile(const std::string& path, const std::string& text);
// The directory of the running executable.
std::string ExeDir();

}  // namespace bench
