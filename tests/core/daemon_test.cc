// The daemon's routing link end to end: the daemon runs on a thread of the
// test, the routing-daemon simulator in a child process, both in the test's
// private network.
#include "core/daemon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/tick.h"
#include "state/node_state.h"
#include "tests/support/capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The routing lines the parser saw, as the message dump printed them.
std::string DumpedLines(const std::string& out) {
  std::string lines;
  for (size_t at = out.find("tolvanadvd < "); at != std::string::npos;
       at = out.find("tolvanadvd < ", at + 1)) {
    if (at > 0 && out[at - 1] != '\n') continue;
    lines += out.substr(at, out.find('\n', at) + 1 - at);
  }
  return lines;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The simulator with a script, its standard output collected.
class Simulator {
 public:
  explicit Simulator(const std::string& script) {
    char path[] = "/tmp/tolvan-script-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fd);
    script_ = path;
    std::string program = std::string(getenv("TOLVAN_BINARY_DIR")) + "/tools/bmrdsim";
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(program.c_str(), "bmrdsim", script_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    EXPECT_TRUE(WaitFor("listening", 1, 5000)) << output_;
  }
  ~Simulator() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    close(out_);
    unlink(script_.c_str());
  }
  // Waits until `what` was printed `times` times; false after `ms`.
  bool WaitFor(const std::string& what, size_t times, int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Count(output_, what) < times) {
      if (Clock::now() > until) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[1024];
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, n);
    }
    return true;
  }
  const std::string& Output() const { return output_; }

 private:
  std::string script_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// daemon_run on a thread, stopped through its stop event.
class Daemon {
 public:
  explicit Daemon(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "tolvanadvd");
    for (std::string& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    stop_ = event_create("tolvanadvdStopEvent");
    thread_ = std::thread(
        [this] { result_ = daemon_run(static_cast<int>(args_.size()), argv_.data(), stop_); });
  }
  ~Daemon() {
    if (thread_.joinable()) Stop();
    event_close(stop_);
  }
  // Sets the stop event (by name, as a control handler does) and waits for the run to end.
  int Stop() {
    Event* by_name = event_open("tolvanadvdStopEvent");
    event_set(by_name);
    event_close(by_name);
    thread_.join();
    return result_;
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  Event* stop_ = nullptr;
  std::thread thread_;
  int result_ = -1;
};

const char* kRequest = "bmrdsim: request \"IP\\nSET\\nSRC\\n\"";

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(RoutingLink, LinesAreCutFromAnyPiecesAndLineEnds) {
  Simulator bmrd(
      ".split 7 60\n"
      "SRC 1 PSNM:\"Split Name\" RTPA:239.192.0.1\n"
      ".split 0\n"
      ".raw SRC 2 PSNM:crlf\\r\\nSRC 3 PSNM:lfcr\\n\\rSRC 4 PSNM:runs\\r\\n\\r\\n\\n\\n\\r\n"
      ".raw BEGIN\\nSRC 5 PSNM:block\\nEND\\n\n"
      ".raw SRC 6 PSNM:held\\0 rest\\nSRC 7 PSNM:never\\n\n");
  Captured streams;
  Daemon daemon({"-debug", "-m"});
  EXPECT_TRUE(bmrd.WaitFor(kRequest, 1, 5000));
  Pause(1500);
  EXPECT_EQ(daemon.Stop(), 0);
  std::string out = streams.Out();
  streams.Restore();

  EXPECT_EQ(DumpedLines(out),
            "tolvanadvd < SRC 1 PSNM:\"Split Name\" RTPA:239.192.0.1\n"
            "tolvanadvd < SRC 2 PSNM:crlf\n"
            "tolvanadvd < SRC 3 PSNM:lfcr\n"
            "tolvanadvd < SRC 4 PSNM:runs\n"
            "tolvanadvd < BEGIN\n"
            "tolvanadvd < SRC 5 PSNM:block\n"
            "tolvanadvd < END\n");
  EXPECT_NE(out.find("ServiceStopEvent received\n"), std::string::npos);
  EXPECT_STREQ(node_slot(g_node, 1).PSNM, "Split Name");
  EXPECT_EQ(node_slot(g_node, 1).PSID, 1u);
  EXPECT_STREQ(node_slot(g_node, 5).PSNM, "block");
  EXPECT_STREQ(node_slot(g_node, 6).PSNM, "");  // held back by the NUL
  EXPECT_STREQ(node_slot(g_node, 7).PSNM, "");
  EXPECT_TRUE(node_state_valid);
}

TEST(RoutingLink, OverlongLineClosesTheLinkAndParsingResumesAfterReconnecting) {
  Simulator bmrd(".raw " + std::string(559, 'x') +
                 "\n"
                 ".pause 1000\n"
                 ".close\n"
                 "SRC 1 PSNM:fresh\n");
  Captured streams;
  Daemon daemon({"-debug", "-m"});
  EXPECT_TRUE(bmrd.WaitFor(kRequest, 2, 5000)) << bmrd.Output();
  Pause(500);
  EXPECT_EQ(daemon.Stop(), 0);
  std::string out = streams.Out(), err = streams.Err();
  streams.Restore();
  EXPECT_EQ(Count(err, "tolvanadvd: recv() failed err=0\n"), 1u) << err;
  EXPECT_EQ(DumpedLines(out), "tolvanadvd < SRC 1 PSNM:fresh\n") << out;
  EXPECT_STREQ(node_slot(g_node, 1).PSNM, "fresh");
}

TEST(RoutingLink, PeerCloseIsLoggedAndTheRequestIsSentAgain) {
  Simulator bmrd(
      "SET UDPC:5000\n"
      ".close\n"
      "SRC 2 PSNM:after\n");
  Captured streams;
  Daemon daemon({"-debug"});
  EXPECT_TRUE(bmrd.WaitFor(kRequest, 2, 5000)) << bmrd.Output();
  Pause(500);
  EXPECT_EQ(daemon.Stop(), 0);
  std::string err = streams.Err();
  streams.Restore();
  EXPECT_NE(err.find("tolvanadvd: recv() failed err=0\n"), std::string::npos) << err;
  EXPECT_EQ(g_node.UDPC, 5000u);  // the node state survives the drop
  EXPECT_STREQ(node_slot(g_node, 2).PSNM, "after");
}

TEST(RoutingLink, WaitsForTheRoutingDaemonEvery7500ms) {
  tick::UseManual(0xFFFFFFFFu - 10000u);
  uint32_t start = GetTickCount();
  Captured streams;
  Daemon daemon({"-debug"});
  auto until = Clock::now() + std::chrono::seconds(5);
  while (Count(streams.Out(), "tolvanadvd connecting to bmrd...\n") < 3 && Clock::now() < until)
    Pause(5);
  EXPECT_EQ(daemon.Stop(), 0);
  uint32_t waited = GetTickCount() - start;
  std::string out = streams.Out(), err = streams.Err();
  streams.Restore();
  size_t attempts = Count(out, "tolvanadvd connecting to bmrd...\n");
  EXPECT_GE(attempts, 3u);
  // Every message but possibly the last was followed by one whole wait.
  EXPECT_GE(waited, (attempts - 1) * 7500u);
  EXPECT_LE(waited, attempts * 7500u);
  EXPECT_NE(err.find("bmrlib: connect(127.0.0.1:93) failed err=111\n"), std::string::npos);
  EXPECT_EQ(out.find("ServiceStopEvent"), std::string::npos);
  EXPECT_FALSE(node_state_valid);
}

TEST(RoutingLink, StopWhileWaitingForTheRoutingDaemonReturnsAtOnce) {
  Captured streams;
  Daemon daemon({"-debug"});
  Pause(200);
  auto before = Clock::now();
  EXPECT_EQ(daemon.Stop(), 0);
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

TEST(RoutingLink, TestModeNeverConnects) {
  Simulator bmrd("SET UDPC:5000\n");
  Captured streams;
  Daemon daemon({"-debug", "-testmode"});
  Pause(300);
  EXPECT_TRUE(node_state_valid);
  EXPECT_EQ(daemon.Stop(), 0);
  streams.Restore();
  EXPECT_FALSE(bmrd.WaitFor("connection", 1, 100));
  EXPECT_EQ(g_node.UDPC, 4000u);
}

// A second daemon in the same network namespace would bind the same ports
// and take part of the first one's traffic: it refuses to start, saying why.
// The first holds the abstract socket name "tolvanadvd" while it runs.
TEST(OneDaemonPerNamespace, SecondDaemonRefusesToStart) {
  int first = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  memcpy(name.sun_path + 1, "tolvanadvd", 10);
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 11);
  ASSERT_EQ(bind(first, reinterpret_cast<sockaddr*>(&name), size), 0);

  Captured streams;
  Daemon second({"-debug", "-testmode"});
  Pause(300);
  int result = second.Stop();
  std::string out = streams.Out(), err = streams.Err();
  streams.Restore();
  EXPECT_EQ(result, 1);
  EXPECT_NE(err.find("tolvanadvd is already running in this network namespace"), std::string::npos)
      << err;
  EXPECT_EQ(out.find("ServiceStopEvent"), std::string::npos) << out;  // never ran

  close(first);  // the first one ended: the next start goes ahead
  Captured again;
  Daemon next({"-debug", "-testmode"});
  Pause(300);
  EXPECT_EQ(next.Stop(), 0);
  again.Restore();
  int probe = socket(AF_UNIX, SOCK_DGRAM, 0);  // and its lock went with it
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&name), size), 0);
  close(probe);
}

}  // namespace
