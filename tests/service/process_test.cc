// The debug run and the service process in child processes, with the daemon
// in test mode (no routing daemon needed): Ctrl+C stops in order, a hang-up
// ends the process by its signal, each console signal reaches the handler as
// its control, and under a notify socket the dispatcher reports ready, turns
// SIGTERM into an orderly stop and exits with status 0.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/instance_lock.h"
#include "service/runtime.h"
#include "state/identity.h"
#include "tests/service/service_test_util.h"

namespace {

const std::string kStopping = "Stopping Tolvan Brightmesh Advertisement Daemon.\n";
const std::string kStopReceived = "ServiceStopEvent received\n";

// Waits until the child's main thread blocks SIGINT: the console handler is in place.
bool HandlerInstalled(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigBlk:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & 2) != 0) {
        return true;
      }
    }
    usleep(10 * 1000);
  }
  return false;
}

// Ctrl+C until the daemon reports the stop (the first may come before the
// stop event exists, and then does nothing but print).
bool InterruptUntilStopped(svctest::Child& child) {
  for (int i = 0; i < 20; ++i) {
    kill(child.pid(), SIGINT);
    if (child.WaitForOutput(kStopReceived, 500)) return true;
  }
  return false;
}

TEST(DebugRun, CtrlCStopsTheDaemonInOrder) {
  svctest::TempDir dir;
  unsetenv("NOTIFY_SOCKET");
  svctest::Child child({"tolvanadvd", "-debug", "-testmode"}, dir.path());
  ASSERT_TRUE(child.WaitForOutput("Debugging Tolvan Brightmesh Advertisement Daemon.\n"));
  ASSERT_TRUE(HandlerInstalled(child.pid()));
  ASSERT_TRUE(InterruptUntilStopped(child)) << child.output();
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(child.output().find(kStopping), std::string::npos);
  EXPECT_LT(child.output().find(kStopping), child.output().find(kStopReceived));
  EXPECT_FALSE(std::ifstream(dir.path() + "/tolvanadvd.log").good());  // console only
}

TEST(DebugRun, HangUpEndsTheProcessByTheSignal) {
  svctest::TempDir dir;
  svctest::Child child({"tolvanadvd", "-debug", "-testmode"}, dir.path());
  ASSERT_TRUE(child.WaitForOutput("Debugging"));
  ASSERT_TRUE(HandlerInstalled(child.pid()));
  kill(child.pid(), SIGHUP);
  int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
}

TEST(DebugRun, CtrlCBeforeTheStopEventExistsOnlyPrints) {
  svctest::TempDir dir;
  svctest::Child child(
      [] {
        debug_mode = true;
        console::SetCtrlHandler(console_ctrl_handler);
        kill(getpid(), SIGINT);  // as from the terminal: to the process
        sleep(1);                // the handler runs on its own thread meanwhile
        printf("daemon starts\n");
        fflush(stdout);
        char* argv[] = {const_cast<char*>("tolvanadvd"), const_cast<char*>("-testmode"), nullptr};
        run_service(2, argv);
        return 0;
      },
      dir.path());
  ASSERT_TRUE(child.WaitForOutput(kStopping + "daemon starts\n")) << child.output();
  usleep(500 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(child.pid(), &status, WNOHANG), 0) << "the early Ctrl+C stopped the daemon";
  ASSERT_TRUE(InterruptUntilStopped(child));
  status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ConsoleControls, EachSignalReachesTheHandlerAsItsControl) {
  svctest::TempDir dir;
  svctest::Child child(
      [] {
        console::SetCtrlHandler([](uint32_t ctrl) {
          printf("control %u\n", ctrl);
          fflush(stdout);
          return true;  // handled: the process lives on
        });
        for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
          kill(getpid(), sig);
          usleep(200 * 1000);
        }
        printf("still running\n");
        return 0;
      },
      dir.path());
  EXPECT_TRUE(child.WaitForOutput("still running\n")) << child.output();
  EXPECT_EQ(child.output(), "control 0\ncontrol 1\ncontrol 2\ncontrol 6\nstill running\n");
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class ServiceProcess : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("WATCHDOG_USEC");  // only the watchdog case asks for one
    setenv("NOTIFY_SOCKET", (dir_.path() + "/notify").c_str(), 1);
    setenv("TOLVAN_SYSLOG_SOCKET", (dir_.path() + "/log").c_str(), 1);
  }
  std::string LogFile() const {
    std::ifstream in(dir_.path() + "/tolvanadvd.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  svctest::TempDir dir_;
  svctest::DatagramSink notify_{dir_.path() + "/notify"};
  svctest::DatagramSink log_{dir_.path() + "/log"};
};

TEST_F(ServiceProcess, ReadyThenSigtermStopsInOrder) {
  std::ofstream(dir_.path() + "/tolvanadvd.log") << "line of an earlier run\n";
  svctest::Child child({"tolvanadvd", "-testmode"}, dir_.path());
  std::vector<std::string> seen;
  ASSERT_TRUE(notify_.WaitFor("READY=1", &seen));
  EXPECT_EQ(seen.front(), "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000");
  ASSERT_TRUE(log_.WaitFor("\nStarted"));

  kill(child.pid(), SIGTERM);
  seen.clear();
  ASSERT_TRUE(notify_.WaitFor("STATUS=Stopped", &seen));
  EXPECT_EQ(seen.front(), "STOPPING=1\nSTATUS=Stopping\nEXTEND_TIMEOUT_USEC=10000000");
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // An orderly stop is recorded with error 0, and both stopped reports (from
  // run_service, then the final one of service_main) carry no error code.
  EXPECT_TRUE(log_.WaitFor("tolvanadvd error: 0\nStopped"));
  EXPECT_EQ(seen.back(), "STATUS=Stopped");
  EXPECT_EQ(notify_.Receive(2000), "STATUS=Stopped");

  // Before the dispatcher the usage went to the original output; after it the
  // log file, emptied at the start.
  EXPECT_NE(child.output().find("StartServiceCtrlDispatcher being called."), std::string::npos);
  EXPECT_EQ(child.output().find(kStopReceived), std::string::npos);
  EXPECT_NE(LogFile().find(kStopReceived), std::string::npos) << LogFile();
  EXPECT_EQ(LogFile().find("earlier run"), std::string::npos) << LogFile();
}

TEST_F(ServiceProcess, FailedStartEndsWithTheCodeOfTheStoppedRecord) {
  int taken = socket(AF_INET, SOCK_DGRAM, 0);  // the daemon's server port
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(4000);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  svctest::Child child({"tolvanadvd", "-testmode"}, dir_.path());
  std::vector<std::string> records;
  ASSERT_TRUE(log_.WaitFor("\nStopped", &records));
  const std::string& stopped = records.back();
  size_t at = stopped.find("tolvanadvd error: ");
  ASSERT_NE(at, std::string::npos) << stopped;
  int code = atoi(stopped.c_str() + at + strlen("tolvanadvd error: "));
  EXPECT_EQ(code, EADDRINUSE) << stopped;  // the failure itself, not a later call's
  std::vector<std::string> seen;
  ASSERT_TRUE(notify_.WaitFor("STATUS=Stopped", &seen));
  EXPECT_EQ(notify_.Receive(),
            code == 0 ? "STATUS=Stopped" : "STATUS=Stopped\nERRNO=" + std::to_string(code));
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // systemd: failed
  close(taken);
}

TEST_F(ServiceProcess, TheLoopPingsTheWatchdog) {
  setenv("WATCHDOG_USEC", "400000", 1);
  svctest::Child child({"tolvanadvd", "-testmode"}, dir_.path());
  ASSERT_TRUE(notify_.WaitFor("READY=1"));
  EXPECT_TRUE(notify_.WaitFor("WATCHDOG=1"));
  EXPECT_TRUE(notify_.WaitFor("WATCHDOG=1"));
  kill(child.pid(), SIGTERM);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Without a routing daemon the service waits for it, 7500 ms between
// attempts, for as long as it takes: the watchdog must hear from it meanwhile.
TEST_F(ServiceProcess, WaitForTheRoutingDaemonPingsTheWatchdog) {
  setenv("WATCHDOG_USEC", "1000000", 1);
  svctest::Child child({"tolvanadvd"}, dir_.path());  // nothing listens on port 93 here
  std::vector<std::string> seen;
  ASSERT_TRUE(notify_.WaitFor("READY=1", &seen));
  for (int ping = 0; ping < 4; ++ping) EXPECT_TRUE(notify_.WaitFor("WATCHDOG=1", nullptr, 2000));
  kill(child.pid(), SIGTERM);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(LogFile().find("connecting to bmrd..."), std::string::npos) << LogFile();
}

// The program as built, run by the service manager: in the sanitizer build
// its leak check runs at the exit and would turn a clean stop into status 1
// if what is kept for the life of the process (the stop event) counted as
// leaked once the service thread is gone.
TEST_F(ServiceProcess, TheProgramStopsCleanlyWithStatusZero) {
  const char* binary_dir = getenv("TOLVAN_BINARY_DIR");
  std::string exe = std::string(binary_dir != nullptr ? binary_dir : "") + "/service/tolvanadvd";
  if (access(exe.c_str(), X_OK) != 0) GTEST_SKIP() << exe << " not built";
  svctest::Child child(
      [&exe] {
        execl(exe.c_str(), "tolvanadvd", "-testmode", static_cast<char*>(nullptr));
        return 127;
      },
      dir_.path());
  ASSERT_TRUE(notify_.WaitFor("READY=1"));
  ASSERT_TRUE(log_.WaitFor("\nStarted"));
  kill(child.pid(), SIGTERM);
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << LogFile();
}

// A service run beside a daemon of the same network namespace refuses to
// start as a console run does, and systemd sees it fail.
TEST_F(ServiceProcess, SecondDaemonInTheNamespaceRefusesToStart) {
  ASSERT_EQ(instance_lock_take(SERVICE_NAME), 0);  // the first daemon
  svctest::Child child({"tolvanadvd", "-testmode"}, dir_.path());
  int status = child.Wait();
  instance_lock_release();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(LogFile().find("tolvanadvd is already running in this network namespace"),
            std::string::npos)
      << LogFile();
}

TEST_F(ServiceProcess, StopDuringTheStartIsNotLost) {
  svctest::Child child({"tolvanadvd", "-testmode"}, dir_.path());
  ASSERT_TRUE(notify_.WaitFor("STATUS=Starting"));
  kill(child.pid(), SIGTERM);
  int status = child.Wait(15000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServiceProcess, UnwritableLogFileKeepsTheOriginalStreams) {
  mkdir((dir_.path() + "/tolvanadvd.log").c_str(), 0755);  // cannot be opened as a file
  svctest::Child child({"tolvanadvd", "-testmode"}, dir_.path());
  ASSERT_TRUE(notify_.WaitFor("READY=1"));
  kill(child.pid(), SIGTERM);
  child.Wait();
  EXPECT_NE(child.output().find("cannot open the log file tolvanadvd.log"), std::string::npos)
      << child.output();
  EXPECT_NE(child.output().find(kStopReceived), std::string::npos) << child.output();
}

}  // namespace
