// The systemd service manager layer at its edges: the unit file it writes,
// the systemctl argument vectors it runs (through the runner seam), the state
// mapping and its refusals.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "tests/service/service_test_util.h"

namespace {

using svcmgr::ServiceStatus;

// What the fake systemctl answers, and what it was asked.
std::vector<std::vector<std::string>> g_ran;
std::map<std::string, std::string> g_show;  // property -> value printed by "show"
std::map<std::string, int> g_exit;          // verb -> exit status

int FakeSystemctl(const std::vector<std::string>& argv, std::string* out) {
  g_ran.push_back(argv);
  if (argv.size() > 2 && argv[1] == "show") {
    *out = g_show[argv[2].substr(strlen("--property="))] + "\n";
  }
  return g_exit.count(argv[1]) ? g_exit[argv[1]] : 0;
}

class SystemdManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    g_ran.clear();
    g_show = {{"LoadState", "loaded"}, {"ActiveState", "inactive"}};
    g_exit.clear();
    std::filesystem::create_directories(dir_.path() + "/units");
    std::filesystem::create_directories(dir_.path() + "/run/systemd/system");
    svcmgr::Paths paths;
    paths.unit_dir = dir_.path() + "/units";
    paths.booted_marker = dir_.path() + "/run/systemd/system";
    paths.systemctl = "/x/systemctl";
    paths.sysusers = "/x/systemd-sysusers";
    svcmgr::SetPaths(paths);
    svcmgr::SetCommandRunner(FakeSystemctl);
  }
  void TearDown() override {
    svcmgr::SetCommandRunner(nullptr);
    svcmgr::SetPaths({});
  }
  std::string UnitPath() const { return dir_.path() + "/units/tolvanadvd.service"; }

  svctest::TempDir dir_;
  svcmgr::Manager& mgr_ = svcmgr::SystemManager();
};

using Argv = std::vector<std::string>;

TEST(UnitFile, GoldenText) {
  EXPECT_EQ(svcmgr::UnitFileText("tolvanadvd", "Tolvan Brightmesh Advertisement Daemon",
                                 "/usr/local/bin/tolvanadvd"),
            "[Unit]\n"
            "Description=Tolvan Brightmesh Advertisement Daemon\n"
            "Documentation=man:tolvanadvd(8)\n"
            "Wants=network-online.target\n"
            "After=network-online.target\n"
            "StartLimitIntervalSec=300\n"
            "StartLimitBurst=5\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/usr/local/bin/tolvanadvd\"\n"
            "User=tolvanadvd\n"
            "LogsDirectory=tolvanadvd\n"
            "WorkingDirectory=/var/log/tolvanadvd\n"
            "RuntimeDirectory=tolvanadvd\n"
            "RuntimeDirectoryPreserve=yes\n"
            "RuntimeDirectoryMode=0755\n"
            "UMask=0022\n"
            "WatchdogSec=30\n"
            "Restart=on-failure\n"
            "RestartSec=3\n"
            "CapabilityBoundingSet=\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ProtectHome=yes\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateUsers=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "RestrictAddressFamilies=AF_INET AF_UNIX\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "RemoveIPC=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged @resources\n"
            "SystemCallErrorNumber=EPERM\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  // The user line: quotes and colons cannot break the sysusers or passwd
  // fields.
  EXPECT_EQ(svcmgr::SysusersText("tolvanadvd", "Tolvan Brightmesh Advertisement Daemon"),
            "u tolvanadvd - \"Tolvan Brightmesh Advertisement Daemon\" - -\n");
  EXPECT_EQ(svcmgr::SysusersText("x", "a\"b:c\\d\ne"), "u x - \"abcde\" - -\n");
}

TEST(UnitFile, AwkwardExecutablePathsStayOneWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/my dir/tolvanadvd", "\"/opt/my dir/tolvanadvd\""},
      {"/opt/a\"b/x", "\"/opt/a\\\"b/x\""},
      {"/opt/a\\b/x", "\"/opt/a\\\\b/x\""},
      {"/opt/100%h/x", "\"/opt/100%%h/x\""},
      {"/opt/$HOME/${X}/x", "\"/opt/$$HOME/$${X}/x\""},
      {"/opt/it's; rm -rf /", "\"/opt/it's; rm -rf /\""},
      {"/opt/a\nb\tc", "\"/opt/a\\x0ab\\x09c\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(svcmgr::ExecQuote(path), quoted) << path;
}

TEST_F(SystemdManagerTest, OpenNeedsSystemdAsInit) {
  EXPECT_EQ(mgr_.Open(), 0);
  std::filesystem::remove(dir_.path() + "/run/systemd/system");
  EXPECT_EQ(mgr_.Open(), svcmgr::kErrNoServiceManager);
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(SystemdManagerTest, CreateWritesTheUnitAndEnablesIt) {
  ASSERT_EQ(mgr_.CreateService("tolvanadvd", "Display", "/usr/bin/tolvanadvd"), 0);
  std::ifstream in(UnitPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, svcmgr::UnitFileText("tolvanadvd", "Display", "/usr/bin/tolvanadvd"));
  EXPECT_EQ(g_ran, (std::vector<Argv>{
                       {"/x/systemd-sysusers", "--inline", "u tolvanadvd - \"Display\" - -\n"},
                       {"/x/systemctl", "daemon-reload"},
                       {"/x/systemctl", "enable", "--quiet", "tolvanadvd.service"}}));
}

TEST_F(SystemdManagerTest, CreateWithoutItsUserWritesNoUnit) {
  g_exit["--inline"] = 1;
  EXPECT_EQ(mgr_.CreateService("tolvanadvd", "Display", "/usr/bin/tolvanadvd"),
            svcmgr::kErrCommandFailed);
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  EXPECT_EQ(g_ran.size(), 1u);
}

TEST_F(SystemdManagerTest, CreateRefusesAnExistingUnitAndLeavesItAlone) {
  std::ofstream(UnitPath()) << "mine";
  EXPECT_EQ(mgr_.CreateService("tolvanadvd", "Display", "/usr/bin/tolvanadvd"),
            svcmgr::kErrServiceExists);
  std::ifstream in(UnitPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "mine");
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(SystemdManagerTest, PackagedUnitIsFoundInTheVendorDirectoriesInOrder) {
  const std::string lib = dir_.path() + "/lib", usr = dir_.path() + "/usr-lib";
  std::filesystem::create_directories(lib);
  std::filesystem::create_directories(usr);
  svcmgr::Paths paths;
  paths.unit_dir = dir_.path() + "/units";
  paths.booted_marker = dir_.path() + "/run/systemd/system";
  paths.systemctl = "/x/systemctl";
  paths.vendor_unit_dirs = {lib, usr};
  svcmgr::SetPaths(paths);
  EXPECT_EQ(mgr_.PackagedUnit("tolvanadvd"), "");
  std::ofstream(UnitPath()) << "written by -install";  // not a packaged one
  EXPECT_EQ(mgr_.PackagedUnit("tolvanadvd"), "");
  std::ofstream(usr + "/tolvanadvd.service") << "x";
  EXPECT_EQ(mgr_.PackagedUnit("tolvanadvd"), usr + "/tolvanadvd.service");
  std::ofstream(lib + "/tolvanadvd.service") << "x";
  EXPECT_EQ(mgr_.PackagedUnit("tolvanadvd"), lib + "/tolvanadvd.service");
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(SystemdManagerTest, FailedEnableLeavesNoUnitBehind) {
  g_exit["enable"] = 1;
  EXPECT_EQ(mgr_.CreateService("tolvanadvd", "Display", "/usr/bin/tolvanadvd"),
            svcmgr::kErrCommandFailed);
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  EXPECT_EQ(g_ran.back(), (Argv{"/x/systemctl", "daemon-reload"}));
}

TEST_F(SystemdManagerTest, ActiveStateMapsToServiceStates) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"activating", svcmgr::SERVICE_START_PENDING}, {"active", svcmgr::SERVICE_RUNNING},
      {"reloading", svcmgr::SERVICE_RUNNING},        {"deactivating", svcmgr::SERVICE_STOP_PENDING},
      {"inactive", svcmgr::SERVICE_STOPPED},         {"failed", svcmgr::SERVICE_STOPPED},
  };
  for (const auto& [active, state] : cases) {
    g_show["ActiveState"] = active;
    ServiceStatus status;
    ASSERT_EQ(mgr_.QueryStatus("tolvanadvd", &status), 0) << active;
    EXPECT_EQ(status.current_state, state) << active;
  }
  // A start job that systemd queued leaves the unit inactive until it runs.
  for (const char* active : {"inactive", "failed"}) {
    g_show["ActiveState"] = active;
    g_show["Job"] = "1234";
    ServiceStatus status;
    ASSERT_EQ(mgr_.QueryStatus("tolvanadvd", &status), 0) << active;
    EXPECT_EQ(status.current_state, svcmgr::SERVICE_START_PENDING) << active;
    EXPECT_EQ(g_ran.back(),
              (Argv{"/x/systemctl", "show", "--property=Job", "--value", "tolvanadvd.service"}));
  }
  g_show["Job"] = "";
  g_show["ActiveState"] = "maintenance";
  ServiceStatus status;
  EXPECT_EQ(mgr_.QueryStatus("tolvanadvd", &status), svcmgr::kErrUnknownState);
  EXPECT_EQ(g_ran.back(), (Argv{"/x/systemctl", "show", "--property=ActiveState", "--value",
                                "tolvanadvd.service"}));
}

TEST_F(SystemdManagerTest, OpenServiceNeedsAKnownUnit) {
  EXPECT_EQ(mgr_.OpenService("tolvanadvd"), 0);
  g_show["LoadState"] = "not-found";
  EXPECT_EQ(mgr_.OpenService("tolvanadvd"), svcmgr::kErrNoSuchService);
}

TEST_F(SystemdManagerTest, StartAndStopAreRefusedInTheWrongState) {
  const Argv start = {"/x/systemctl", "start", "--no-block", "tolvanadvd.service"};
  const Argv stop = {"/x/systemctl", "stop", "--no-block", "tolvanadvd.service"};
  ServiceStatus status;
  g_show["ActiveState"] = "active";
  EXPECT_EQ(mgr_.StartService("tolvanadvd"), svcmgr::kErrAlreadyRunning);
  g_show["ActiveState"] = "deactivating";
  EXPECT_EQ(mgr_.StartService("tolvanadvd"), svcmgr::kErrCannotAcceptControl);
  EXPECT_EQ(mgr_.StopService("tolvanadvd", &status), svcmgr::kErrNotActive);
  EXPECT_EQ(status.current_state, svcmgr::SERVICE_STOP_PENDING);
  g_show["ActiveState"] = "inactive";
  EXPECT_EQ(mgr_.StopService("tolvanadvd", &status), svcmgr::kErrNotActive);
  for (const Argv& a : g_ran) EXPECT_TRUE(a != start && a != stop);

  EXPECT_EQ(mgr_.StartService("tolvanadvd"), 0);
  EXPECT_EQ(g_ran.back(), start);
  g_show["ActiveState"] = "active";
  EXPECT_EQ(mgr_.StopService("tolvanadvd", &status), 0);
  EXPECT_EQ(g_ran[g_ran.size() - 2], stop);
}

TEST_F(SystemdManagerTest, DeleteDisablesRemovesAndReloads) {
  EXPECT_EQ(mgr_.DeleteService("tolvanadvd"), svcmgr::kErrNoSuchService);
  EXPECT_TRUE(g_ran.empty());
  std::ofstream(UnitPath()) << "unit";
  ASSERT_EQ(mgr_.DeleteService("tolvanadvd"), 0);
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  const Argv disable = {"/x/systemctl", "disable", "--quiet", "tolvanadvd.service"};
  const Argv reset = {"/x/systemctl", "reset-failed", "tolvanadvd.service"};
  const Argv reload = {"/x/systemctl", "daemon-reload"};
  EXPECT_EQ(g_ran.front(), disable);
  EXPECT_EQ(g_ran.back(), reload);
  EXPECT_EQ(std::count(g_ran.begin(), g_ran.end(), reset), 0);

  g_ran.clear();  // a failed service is also forgotten
  g_show["ActiveState"] = "failed";
  std::ofstream(UnitPath()) << "unit";
  ASSERT_EQ(mgr_.DeleteService("tolvanadvd"), 0);
  EXPECT_EQ(std::count(g_ran.begin(), g_ran.end(), reset), 1);
  EXPECT_EQ(g_ran.back(), reload);
}

TEST(CommandRunner, RunsSystemctlWithItsArgumentsAndReadsItsOutput) {
  svctest::TempDir dir;
  std::string script = dir.path() + "/systemctl";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                           "echo active\nexit ${TOLVAN_FAKE_EXIT:-0}\n";
  chmod(script.c_str(), 0755);
  svcmgr::Paths paths;
  paths.unit_dir = paths.booted_marker = dir.path();
  paths.systemctl = script;
  svcmgr::SetPaths(paths);
  ServiceStatus status;
  EXPECT_EQ(svcmgr::SystemManager().QueryStatus("tolvanadvd", &status), 0);
  EXPECT_EQ(status.current_state, svcmgr::SERVICE_RUNNING);
  std::ifstream in(dir.path() + "/args");
  std::string args((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(args, "show\n--property=ActiveState\n--value\ntolvanadvd.service\n");

  setenv("TOLVAN_FAKE_EXIT", "3", 1);
  EXPECT_EQ(svcmgr::SystemManager().QueryStatus("tolvanadvd", &status), svcmgr::kErrCommandFailed);
  paths.systemctl = dir.path() + "/missing";
  svcmgr::SetPaths(paths);
  EXPECT_EQ(svcmgr::SystemManager().QueryStatus("tolvanadvd", &status), ENOENT);
  svcmgr::SetPaths({});
}

}  // namespace
