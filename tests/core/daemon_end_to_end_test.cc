// The daemon program end to end in the test's private network, fed by the
// routing-daemon simulator: its full adverts on the group, the move to its
// interface at the slot of its SET line, a full-information request answered
// from the first piece, and a test peer's advert entering its terminal table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "tests/support/group_listener.h"

namespace {

// The build tree: from the environment, else two levels above this program
// (<build>/tests/tests_advert).
std::string BinaryDir() {
  if (const char* dir = getenv("TOLVAN_BINARY_DIR")) return dir;
  char self[4096] = {0};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "build";
  std::string path = self;
  return path.substr(0, path.rfind('/', path.rfind('/') - 1));
}

// Starts `argv` with standard output and error going to `log`.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  dup2(fd, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  fprintf(stderr, "cannot start %s: %s\n", argv[0], strerror(errno));
  _exit(127);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The slot (ADTS) that the machine's tick counter reaches `ms` from now.
uint32_t SlotIn(uint32_t ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t now = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  uint32_t tick = static_cast<uint32_t>(now) + ms;
  return tick / 10 % 1000 + 1;
}

class DaemonEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener.ok());
    dir = testing::TempDir() + "e2e_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  }
  void TearDown() override {
    if (daemon > 0) kill(daemon, SIGKILL), waitpid(daemon, nullptr, 0);
    if (sim > 0) kill(sim, SIGTERM), waitpid(sim, nullptr, 0);
    if (!HasFailure()) {
      EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
  }

  std::vector<CMessage*> Full() {
    std::vector<CMessage*> out;
    for (auto& msg : adverts) {
      if (msg->GetInt8(adv::ADVT) == kAdvertFull) out.push_back(msg.get());
    }
    return out;
  }
  // Collects until `count` full adverts arrived or `ms` passed.
  void WaitForFull(size_t count, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (Full().size() < count && std::chrono::steady_clock::now() < end) {
      for (auto& msg : listener.Take(20)) adverts.push_back(std::move(msg));
    }
  }

  GroupListener listener{4001};
  std::string dir;
  pid_t sim = -1, daemon = -1;
  std::vector<std::unique_ptr<CMessage>> adverts;
};

TEST_F(DaemonEndToEnd, AdvertisesWhatTheRoutingDaemonReportsAndHearsAPeer) {
  std::ofstream(dir + "/script") << "SET NIC_IPADDR:127.0.0.1 ADTS:" << SlotIn(1600) << "\n"
                                 << "BEGIN\n"
                                 << "SRC 1 PSNM:\"Studio A\" RTPA:239.192.1.5\n"
                                 << "SRC 2 PSNM:Mic LABL:Lab RTPA:239.192.1.6\n"
                                 << "END\n";
  sim = Spawn({BinaryDir() + "/tools/bmrdsim", dir + "/script"}, dir + "/sim.log");
  usleep(200000);
  daemon = Spawn({BinaryDir() + "/service/tolvanadvd", "-debug", "-dadv", "-dspy", "-m"},
                 dir + "/daemon.log");

  // 1 s after the routing lines; then at the slot, the move to the interface.
  WaitForFull(2, 4000);
  std::vector<CMessage*> full = Full();
  ASSERT_EQ(full.size(), 2u) << ReadFile(dir + "/daemon.log");
  CMsg2* term = full[0]->GetMsg(adv::TERM);
  EXPECT_EQ(term->GetInt32(adv::INIP), kLoopback);
  EXPECT_EQ(term->GetInt16(adv::HWID), 0x0001);
  EXPECT_EQ(term->GetInt16(adv::NUMS), 2);
  EXPECT_EQ(term->GetInt32(adv::ADVV), 2u);  // the SET line, then the block
  EXPECT_EQ(full[1]->GetMsg(adv::TERM)->GetInt32(adv::ADVV), 3u);
  ASSERT_EQ(SourceNumbers(*full[0]), (std::vector<int>{1, 2}));
  CMsg2* mic = full[0]->GetMsg(adv::SourceId(2));
  EXPECT_EQ(mic->GetInt32(adv::FSID), 0xEFC00106u);
  EXPECT_EQ(mic->GetInt32(adv::PSID), 0x106u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mic->GetBytes(adv::LABL))), "Lab");

  // A full-information request, acknowledged, answered at once on the group.
  CRUdpLayer3Client peer;
  ASSERT_TRUE(OpenPeer(peer));
  CMessage request = FullInfoRequest();
  ASSERT_TRUE(peer.SendMsg(To(kLoopback, 4000), &request, 'M'));
  WaitForFull(3, 500);
  ASSERT_EQ(Full().size(), 3u);
  EXPECT_EQ(SourceNumbers(*Full()[2]), (std::vector<int>{1, 2}));

  // A peer's full advert enters the daemon's terminal table.
  NodeState other{};
  other.INIP = 0x7F000002;
  other.HWID = 0x0002;
  other.ADVV = 9;
  node_slot(other, 1).PSID = 0x42;
  CMessage advert;
  BuildAdvert(other, kAdvertFull, nullptr, &advert);
  ASSERT_TRUE(peer.SendMsg(To(kGroup, 4001), &advert, 0));
  usleep(300000);

  kill(daemon, SIGINT);
  int status = -1;
  waitpid(daemon, &status, 0);
  daemon = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string log = ReadFile(dir + "/daemon.log");
  EXPECT_NE(log.find(" tolvanadvd Register term 127.0.0.2 (2) ADVV=9\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" register S001 [66] \"\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" A< 127.0.0.1\nDGRM [NEST PVER=0002,ADVT=01,"), std::string::npos);
  EXPECT_NE(log.find(" S< 127.0.0.1\nMSG  [READ 41445644=01]\r\n"), std::string::npos);
  EXPECT_NE(log.find(" tolvanadvd Full req from 127.0.0.1 accepted\n"), std::string::npos);
  EXPECT_NE(log.find("ServiceStopEvent received\n"), std::string::npos);
}

}  // namespace
