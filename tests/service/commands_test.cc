// The control commands and the program's verb selection, against a service
// manager double whose waits run on a manual tick counter.
#include "service/commands.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/service_manager.h"
#include "platform/tick.h"
#include "service/entry.h"
#include "state/identity.h"
#include "tests/service/fake_manager.h"
#include "tests/service/service_test_util.h"
#include "tests/support/capture.h"

namespace {

using svcmgr::SERVICE_RUNNING;
using svcmgr::SERVICE_STOPPED;

const std::string kName = DISPLAY_NAME;

class CommandsTest : public testing::Test {
 protected:
  void SetUp() override {
    tick::UseManual(0xFFFFFFFFu - 1500u);  // the waits cross the wrap
    set_command_manager(&fake_);
    set_command_sleep([](uint32_t ms) { tick::Advance(ms); });
    setenv("TOLVAN_KEYSTORE_ROOT", store_.path().c_str(), 1);
    setenv("TOLVAN_SYSLOG_SOCKET", (store_.path() + "/log").c_str(), 1);
  }
  void TearDown() override {
    set_command_manager(nullptr);
    set_command_sleep(nullptr);
  }

  // Runs the program's entry with `args` (program name first); returns its
  // output, the exit status in *status.
  std::string Run(std::vector<std::string> args, int* status = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Captured capture;
    int rc = service_entry(static_cast<int>(args.size()), argv.data());
    if (status != nullptr) *status = rc;
    return capture.TakeOut();
  }

  std::string KeyDir() const {
    return store_.path() +
           "/persistent/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services/eventlog/Application/"
           "tolvanadvd";
  }

  svctest::FakeManager fake_;
  svctest::TempDir store_;
};

const char* const kUsage =
    "prog -install          to install the service\n"
    "prog -remove           to remove the service\n"
    "prog -start            to start the service\n"
    "prog -stop             to stop the service\n"
    "prog -restart          to restart the service\n"
    "prog -stat             to print the service statistics\n"
    "prog -debug <params>   to run as a console app for debugging\n";

const char* const kDispatcher =
    "\nStartServiceCtrlDispatcher being called.\n"
    "This may take several seconds.  Please wait.\n";

TEST_F(CommandsTest, FirstArgumentChoosesTheVerb) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {{"prog", "-?"}, kUsage, {}},
      {{"prog", "/?"}, kUsage, {}},
      {{"prog", "-stat"}, "", {}},
      {{"prog", "/STAT", "-x"}, "", {}},
      {{"prog", "/Install"}, kName + " installed.\n", {"Open", "Create tolvanadvd"}},
      {{"prog", "-INSTALL"}, kName + " installed.\n", {"Open", "Create tolvanadvd"}},
      {{"prog", "-sToP"}, "", {"Open", "OpenService", "Stop"}},
      {{"prog", "--install"}, std::string(kUsage) + kDispatcher, {}},
      {{"prog", "install"}, std::string(kUsage) + kDispatcher, {}},
      {{"prog", "-m"}, std::string(kUsage) + kDispatcher, {}},
      {{"prog"}, std::string(kUsage) + kDispatcher, {}},
  };
  unsetenv("NOTIFY_SOCKET");
  for (const Case& c : cases) {
    fake_.calls.clear();
    int status = -1;
    EXPECT_EQ(Run(c.args, &status), c.output) << c.args[1 % c.args.size()];
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fake_.calls, c.calls) << c.args[1 % c.args.size()];
  }
}

TEST_F(CommandsTest, DispatcherOutsideTheManagerRecordsAnErrorEvent) {
  unsetenv("NOTIFY_SOCKET");
  svctest::DatagramSink log(store_.path() + "/log");
  int status = -1;
  Run({"prog"}, &status);
  EXPECT_EQ(status, 0);
  std::string record = log.Receive();
  EXPECT_NE(record.find("StartServiceCtrlDispatcher failed."), std::string::npos) << record;
  EXPECT_EQ(record.rfind("<27>", 0), 0u) << record;  // daemon facility, error severity
}

TEST_F(CommandsTest, RestartExitStatusFollowsTheStart) {
  int status = -1;
  std::string out = Run({"prog", "-restart"}, &status);  // not running: no stop output
  EXPECT_EQ(out, "Starting " + kName + ".\n" + kName + " started.\n");
  EXPECT_EQ(status, 0);

  fake_.stop_pending_ms = 1500;
  fake_.started_state = SERVICE_STOPPED;  // dies while starting
  out = Run({"prog", "/restart"}, &status);
  EXPECT_EQ(out, "Stopping " + kName + "..\n" + kName + " stopped.\nStarting " + kName + ".\n" +
                     kName + " failed to start.\n");
  EXPECT_EQ(status, 1);
}

TEST_F(CommandsTest, StartWaitsThroughAPendingStart) {
  fake_.start_pending_ms = 3500;
  Captured capture;
  EXPECT_TRUE(start_service(SERVICE_NAME, DISPLAY_NAME));
  EXPECT_EQ(capture.TakeOut(), "Starting " + kName + "....\n" + kName + " started.\n");
}

TEST_F(CommandsTest, StartOfARunningServiceSaysStartedOnly) {
  fake_.state = SERVICE_RUNNING;
  Captured capture;
  EXPECT_TRUE(start_service(SERVICE_NAME, DISPLAY_NAME));
  EXPECT_EQ(capture.TakeOut(), "\n" + kName + " started.\n");
}

TEST_F(CommandsTest, StopWaitsAndReportsTheOutcome) {
  struct Case {
    uint32_t pending_ms;
    uint32_t end_state;
    std::string output;
  };
  const Case cases[] = {
      {0, SERVICE_STOPPED, "Stopping " + kName + ".\n" + kName + " stopped.\n"},
      {2500, SERVICE_STOPPED, "Stopping " + kName + "...\n" + kName + " stopped.\n"},
      {1000, SERVICE_RUNNING, "Stopping " + kName + ".\n" + kName + " failed to stop.\n"},
  };
  for (const Case& c : cases) {
    fake_.state = SERVICE_RUNNING;
    fake_.stop_pending_ms = c.pending_ms;
    fake_.stopped_state = c.end_state;
    Captured capture;
    stop_service(SERVICE_NAME, DISPLAY_NAME);
    EXPECT_EQ(capture.TakeOut(), c.output) << c.pending_ms;
  }
}

TEST_F(CommandsTest, StopOfAStoppedServicePrintsNothing) {
  Captured capture;
  stop_service(SERVICE_NAME, DISPLAY_NAME);
  EXPECT_EQ(capture.TakeOut(), "");
}

TEST_F(CommandsTest, RemoveStopsFirstAndDeletesEvenAfterAFailedStop) {
  fake_.state = SERVICE_RUNNING;
  fake_.stop_pending_ms = 1000;
  fake_.stopped_state = SERVICE_RUNNING;
  Captured capture;
  remove_service(SERVICE_NAME, DISPLAY_NAME);
  EXPECT_EQ(capture.TakeOut(),
            "Stopping " + kName + ".\n" + kName + " failed to stop.\n" + kName + " removed.\n");
  EXPECT_EQ(fake_.calls.back(), "Delete");
}

TEST_F(CommandsTest, FailuresNameTheStepAndTheError) {
  struct Case {
    std::function<void(svctest::FakeManager&)> arrange;
    std::function<void()> act;
    std::string output;
  };
  auto install = [] { install_service(SERVICE_NAME, DISPLAY_NAME); };
  auto remove = [] { remove_service(SERVICE_NAME, DISPLAY_NAME); };
  auto start = [] { EXPECT_FALSE(start_service(SERVICE_NAME, DISPLAY_NAME)); };
  const Case cases[] = {
      {[](auto& f) { f.open_error = svcmgr::kErrNoServiceManager; }, start,
       "OpenSCManager failed - systemd is not the running service manager on this machine "
       "(0x10001)\n"},
      {[](auto& f) { f.open_error = EACCES; }, install,
       "OpenSCManager failed - Permission denied (0xd)\n"},
      {[](auto& f) { f.create_error = svcmgr::kErrServiceExists; }, install,
       "CreateService failed - The service already exists (0x10002)\n"},
      {[](auto& f) { f.open_service_error = svcmgr::kErrNoSuchService; }, remove,
       "OpenService failed - The service is not installed (0x10003)\n"},
      {[](auto& f) { f.delete_error = EIO; }, remove,
       "DeleteService failed - Input/output error (0x5)\n"},
  };
  for (const Case& c : cases) {
    svctest::FakeManager fake;
    c.arrange(fake);
    set_command_manager(&fake);
    Captured capture;
    c.act();
    EXPECT_EQ(capture.TakeOut(), c.output);
  }
}

TEST_F(CommandsTest, LastErrorTextFitsOrIsEmpty) {
  char buf[256];
  errno = ENOENT;
  EXPECT_STREQ(last_error_text(buf, sizeof buf), "No such file or directory (0x2)");
  errno = svcmgr::kErrNotActive;
  EXPECT_STREQ(last_error_text(buf, sizeof buf), "The service is not active (0x10005)");
  // "No such file or directory" is 25 characters: it needs 25 + 14 bytes.
  char small[39];
  errno = ENOENT;
  EXPECT_STREQ(last_error_text(small, sizeof small), "No such file or directory (0x2)");
  char too_small[38];
  errno = ENOENT;
  EXPECT_STREQ(last_error_text(too_small, sizeof too_small), "");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CommandsTest, InstallWritesExactlyTheFiveEventSourceValues) {
  std::filesystem::create_directories(KeyDir() + "/Old");
  std::ofstream(KeyDir() + "/Stale.REG_DWORD") << "xxxx";
  Captured capture;
  install_service(SERVICE_NAME, DISPLAY_NAME);
  EXPECT_EQ(capture.TakeOut(), kName + " installed.\n");

  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(KeyDir())) {
    names.insert(e.path().filename().string());
  }
  const std::string file = std::string("%SystemRoot%\\System32\\tolvaneventslist.dll") + '\0';
  EXPECT_EQ(names, (std::set<std::string>{"CategoryCount.REG_DWORD", "TypesSupported.REG_DWORD",
                                          "CategoryMessageFile.REG_EXPAND_SZ",
                                          "EventMessageFile.REG_EXPAND_SZ",
                                          "ParameterMessageFile.REG_EXPAND_SZ"}));
  EXPECT_EQ(ReadFile(KeyDir() + "/CategoryCount.REG_DWORD"), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(ReadFile(KeyDir() + "/TypesSupported.REG_DWORD"), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(ReadFile(KeyDir() + "/EventMessageFile.REG_EXPAND_SZ"), file);

  fake_.state = SERVICE_STOPPED;
  Captured capture2;
  remove_service(SERVICE_NAME, DISPLAY_NAME);
  EXPECT_EQ(capture2.TakeOut(), kName + " removed.\n");
  EXPECT_FALSE(std::filesystem::exists(KeyDir()));
}

TEST_F(CommandsTest, FailedInstallLeavesTheEventSourceAlone) {
  fake_.create_error = svcmgr::kErrServiceExists;
  Captured capture;
  install_service(SERVICE_NAME, DISPLAY_NAME);
  capture.TakeOut();
  EXPECT_FALSE(std::filesystem::exists(KeyDir()));
}

// On a system where the package installed the unit, -install leaves it and
// the manager alone.
TEST_F(CommandsTest, InstallOnAPackagedSystemLeavesTheUnitAlone) {
  fake_.packaged_unit = "/lib/systemd/system/tolvanadvd.service";
  int status = -1;
  EXPECT_EQ(Run({"prog", "-install"}, &status),
            kName +
                " is already installed: the unit /lib/systemd/system/tolvanadvd.service comes "
                "with the package; left as it is.\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(KeyDir()));
}

// -remove on a packaged system neither stops nor deletes what the package owns.
TEST_F(CommandsTest, RemoveOnAPackagedSystemLeavesTheUnitAlone) {
  fake_.packaged_unit = "/lib/systemd/system/tolvanadvd.service";
  int status = -1;
  EXPECT_EQ(Run({"prog", "-remove"}, &status),
            kName +
                " comes with the package (the unit /lib/systemd/system/tolvanadvd.service): "
                "remove the package to remove it; left as it is.\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fake_.calls.empty());
}

}  // namespace
