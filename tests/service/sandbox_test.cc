// The program as built, run in a sandbox that refuses the ring's system
// calls (through tests/launch/seccomp_exec): whether the kernel refuses the
// set-up, or lets a ring be made and refuses its waits, the daemon receives
// on the plain path, says which path it took, answers an acknowledged
// allocation request, stops within a second of SIGINT (console) or SIGTERM
// (service), and writes a handful of lines rather than one per pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <ostream>
#include <string>

#include "advert/advert_fields.h"
#include "rudp/rudp_layers.h"
#include "rudp/rudp_packet.h"
#include "tests/service/service_test_util.h"
#include "tests/support/group_listener.h"

namespace {

constexpr uint16_t kServerPort = 4000;
constexpr uint64_t kOwner = 0x5A4D000000000001ull;

uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

std::string Built(const char* path) {
  const char* dir = getenv("TOLVAN_BINARY_DIR");
  return std::string(dir != nullptr ? dir : "") + path;
}

struct Sandbox {
  const char* name;
  const char* refused;  // system calls, comma-separated
  int error;
  bool service;  // a service run stopped by SIGTERM, else a console run stopped by SIGINT
  const char* path_line;
};

void PrintTo(const Sandbox& sandbox, std::ostream* out) {
  *out << sandbox.name;
}

class RefusedRing : public testing::TestWithParam<Sandbox> {
 protected:
  void SetUp() override {
    unsetenv("WATCHDOG_USEC");
    unsetenv("TOLVAN_RECEIVE_AHEAD");
    if (GetParam().service) {
      setenv("NOTIFY_SOCKET", (dir_.path() + "/notify").c_str(), 1);
    } else {
      unsetenv("NOTIFY_SOCKET");
    }
    setenv("TOLVAN_SYSLOG_SOCKET", (dir_.path() + "/log").c_str(), 1);
  }
  // What the daemon wrote: the console run's output, or the service's log file.
  std::string Output(const svctest::Child& child) const {
    if (!GetParam().service) return child.output();
    std::ifstream in(dir_.path() + "/tolvanadvd.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  svctest::TempDir dir_;
  svctest::DatagramSink notify_{dir_.path() + "/notify"};
  svctest::DatagramSink log_{dir_.path() + "/log"};
};

// Sends an acknowledged allocation request for source 1; true when the
// acknowledgement and the allocation reply with its reference both came.
bool Allocate(GroupListener& listener) {
  CRUdpLayer3Client peer;
  if (!OpenPeer(peer)) return false;
  CMsg2 item;
  item.SetCode(adv::INDI);
  item.SetInt64(adv::BUSY, kOwner);
  CMessage request;
  request.SetCode(adv::WRIN);
  request.SetInt64(adv::REFI, kOwner);
  request.SetMsg(adv::SourceId(1), &item);
  RUdpAddr to = To(kLoopback, kServerPort);
  if (!peer.SendMsg(to, &request, RUDP_MSG)) return false;  // waits for the acknowledgement
  for (uint64_t end = NowMs() + 3000; NowMs() < end;) {
    for (auto& msg : listener.Take(100)) {
      if (msg->GetInt8(adv::ADVT) == 4 && uint64_t(msg->GetInt64(adv::REFI)) == kOwner) return true;
    }
  }
  return false;
}

TEST_P(RefusedRing, ServesStopsAtOnceAndLogsLittle) {
  const Sandbox& sandbox = GetParam();
  std::string launcher = Built("/tests/seccomp_exec"), daemon = Built("/service/tolvanadvd");
  if (access(launcher.c_str(), X_OK) != 0 || access(daemon.c_str(), X_OK) != 0)
    GTEST_SKIP() << "not built";
  GroupListener listener(4001);
  ASSERT_TRUE(listener.ok());
  std::string error = std::to_string(sandbox.error);
  svctest::Child child(
      [&] {
        std::vector<const char*> argv = {launcher.c_str(), "--errno", error.c_str(),
                                         sandbox.refused, daemon.c_str()};
        if (!sandbox.service) argv.push_back("-debug");
        for (const char* arg : {"-testmode", "-testmode_INIP", "127.0.0.1"}) argv.push_back(arg);
        argv.push_back(nullptr);
        execv(argv[0], const_cast<char**>(argv.data()));
        return 127;
      },
      dir_.path());
  std::string said;
  for (uint64_t end = NowMs() + 10000; NowMs() < end; usleep(20 * 1000)) {
    (void)child.WaitForOutput("\x01", 20);
    said = Output(child);
    if (said.find("receive path:") != std::string::npos) break;
  }
  EXPECT_NE(said.find(sandbox.path_line), std::string::npos) << said;

  EXPECT_TRUE(Allocate(listener)) << Output(child).substr(0, 2000);
  usleep(300 * 1000);  // a few hundred passes of a loop that would spin

  kill(child.pid(), sandbox.service ? SIGTERM : SIGINT);
  uint64_t start = NowMs();
  int status = child.Wait(5000);
  uint64_t took = NowMs() - start;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                             << Output(child).substr(0, 2000);
  EXPECT_LE(took, 1000u);
  std::string out = Output(child);
  EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 30) << out.substr(0, 2000);
  EXPECT_EQ(out.find("select() failed"), std::string::npos) << out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Sandboxes, RefusedRing,
    testing::Values(Sandbox{"WaitsRefusedConsole", "io_uring_enter", EPERM, false,
                            "receive path: poll and recvmmsg (io_uring refused err=1)"},
                    Sandbox{"WaitsRefusedService", "io_uring_enter", EPERM, true,
                            "receive path: poll and recvmmsg (io_uring refused err=1)"},
                    Sandbox{"NoRingAtAll", "io_uring_setup,io_uring_enter,io_uring_register",
                            ENOSYS, false,
                            "receive path: poll and recvmmsg (io_uring refused err=38)"},
                    Sandbox{"Unrestricted", "kexec_load", EPERM, true, "receive path: "}),
    [](const testing::TestParamInfo<Sandbox>& info) { return std::string(info.param.name); });

}  // namespace
