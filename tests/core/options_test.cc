#include "core/options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rudp/rudp_layers.h"
#include "state/settings.h"

namespace {

void ResetSettings() {
  options_reset();
  rudp_msg_version = 2;
}

void Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tolvanadvd");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  parse_options(static_cast<int>(args.size()), argv.data());
}

struct Settings {
  int msgdump = 0;
  uint32_t timeout = 21000;
  uint32_t sacp = 10000;
  int ttl = 128;
  bool test = false;
  uint32_t inip = 0;
  uint32_t delay = 0;
  uint8_t rudp = 2;
  int rcvbuf = -1;
};

Settings Current() {
  return Settings{cfg_msgdump,   sac_alloc_timeout, sac_adv_period,   cfg_ttl,       testmode,
                  testmode_inip, testmode_delay,    rudp_msg_version, cfg_spy_rcvbuf};
}

TEST(Options, Table) {
  struct Case {
    std::vector<std::string> args;
    Settings want;
  } cases[] = {
      {{"-debug"}, {}},
      {{"-t"}, {}},
      {{"-t", "-m"}, {.timeout = 0}},
      {{"-t", "0x5208"}, {.timeout = 21000}},
      {{"-t", "010"}, {.timeout = 8}},
      {{"-t", "12abc"}, {.timeout = 12}},
      {{"-hex"}, {.msgdump = 2}},
      {{"-m", "-hex"}, {.msgdump = 3}},
      {{"-hex", "-m"}, {.msgdump = 1}},
      {{"-TTL", "5"}, {}},
      {{"-ttl", "300"}, {.ttl = 300}},
      {{"-sacp", "2500"}, {.sacp = 2500}},
      {{"-testmode_delay", "500"}, {.delay = 500}},
      {{"-testmode_INIP", "192.168.1.20"}, {.test = true, .inip = 0xC0A80114}},
      {{"-testmode_INIP", "192.168.1"}, {.test = true, .inip = 0}},
      {{"-testmode"}, {.test = true}},
      {{"-rudp", "258"}, {.rudp = 2}},
      {{"-rudp", "0x10"}, {.rudp = 0}},  // decimal only
      {{"-spyrcvbuf", "65536"}, {.rcvbuf = 65536}},
      {{"-fspy", "-m"}, {}},  // the file name is taken, nothing else happens
      {{"-dsrv", "-dmem", "-x"}, {}},
  };
  for (const Case& c : cases) {
    ResetSettings();
    Parse(c.args);
    Settings got = Current();
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    EXPECT_EQ(got.msgdump, c.want.msgdump) << args;
    EXPECT_EQ(got.timeout, c.want.timeout) << args;
    EXPECT_EQ(got.sacp, c.want.sacp) << args;
    EXPECT_EQ(got.ttl, c.want.ttl) << args;
    EXPECT_EQ(got.test, c.want.test) << args;
    EXPECT_EQ(got.inip, c.want.inip) << args;
    EXPECT_EQ(got.delay, c.want.delay) << args;
    EXPECT_EQ(got.rudp, c.want.rudp) << args;
    EXPECT_EQ(got.rcvbuf, c.want.rcvbuf) << args;
    EXPECT_EQ(msgdump != nullptr, got.msgdump != 0) << args;
  }
}

TEST(Options, DebugSwitchesAndTestSources) {
  ResetSettings();
  Parse({"-dadv", "-dsac", "-dspy", "-testmode_TxBCH", "255", "-testmode_SHAB", "1"});
  EXPECT_EQ(dbg_adv, 1);
  EXPECT_EQ(dbg_sac, 1);
  EXPECT_EQ(dbg_spy, 1);
  EXPECT_TRUE(testmode);
  EXPECT_EQ(testmode_txbch, 255u);
  EXPECT_EQ(testmode_shab, 1u);
}

// Runs parse_options in a child whose standard output is a pipe; returns the
// output and the exit status (-1 when the child returned from parsing).
std::string RunChild(std::vector<std::string> args, int* status) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    Parse(args);
    _exit(99);
  }
  close(pipe_fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(pipe_fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return out;
}

TEST(Options, HelpPrintsTheUsageWithTheTtlAndExitsWithZero) {
  const std::string usage =
      "portnode [-m|-debug] [-t time] [-dsac] [-dspy]\r\n"
      " -m         - message dump on\r\n"
      " -t time    - alocation timeout (miliseconds)\r\n"
      " -ttl n     - IP TTL for outgoing packets (default=5)\r\n"
      " -sacp tm   - souce allocation adv period (miliseconds)\r\n"
      " -dadv      - debug adverisement module\r\n"
      " -dsac      - debug source alloc\r\n"
      " -dspy      - debug spy\r\n"
      " -dsrv      - debug server\r\n"
      " -df file   - send debug output to file\r\n"
      " -dmem      - debug memory usage\r\n"
      " -rudp mv   - overwrites RUDP message version with mv\r\n"
      " -fspy file - generate Brightmesh channel database file\r\n"
      "\r\n"
      " -testmode         - enable test mode\r\n"
      " -testmode_TxBCH   - testmode Tx Base Channel\r\n"
      " -testmode_INIP    - testmode Local network interface IP\r\n"
      " -testmode_SHAB    - testmode Source Shareable value\r\n"
      " -testmode_delay   - testmode Source Allocation response delay [ms]\r\n"
      " -spyrcvbuf bytes  - spy socket receive buffer size\r\n";
  int status = 0;
  EXPECT_EQ(RunChild({"-ttl", "5", "-?"}, &status), usage);
  EXPECT_EQ(status, 0);

  std::string with_default = usage;
  with_default.replace(with_default.find("default=5"), 9, "default=128");
  for (const char* help : {"/?", "?", "-?", "--help", "-help"}) {
    EXPECT_EQ(RunChild({help, "-ttl", "5"}, &status), with_default) << help;
    EXPECT_EQ(status, 0) << help;
  }
  EXPECT_EQ(RunChild({"-t", "-?"}, &status), "");  // consumed as the value of -t
  EXPECT_EQ(status, 99);
}

TEST(Options, OutputFileReplacesStandardOutput) {
  char path[] = "/tmp/tolvan-df-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old content\n", 12), 12);
  close(fd);
  int status = 0;
  std::string out = RunChild({"-df", path}, &status);
  EXPECT_EQ(status, 99);
  // The file was emptied; the child printed nothing else.
  FILE* f = fopen(path, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), EOF);
  fclose(f);
  unlink(path);
  EXPECT_EQ(out, "");
}

TEST(Options, OutputFileThatCannotBeOpenedKeepsStandardOutput) {
  int saved_err = dup(STDERR_FILENO);
  FILE* err = tmpfile();
  dup2(fileno(err), STDERR_FILENO);
  int saved_out = dup(STDOUT_FILENO);
  FILE* out = tmpfile();
  dup2(fileno(out), STDOUT_FILENO);

  ResetSettings();
  Parse({"-df", "/nonexistent-dir/x.log", "-m"});
  printf("still here\n");
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);

  char text[256] = {};
  rewind(out);
  EXPECT_STREQ(fgets(text, sizeof text, out), "still here\n");
  rewind(err);
  ASSERT_NE(fgets(text, sizeof text, err), nullptr);
  EXPECT_STREQ(text, "tolvanadvd: cannot open /nonexistent-dir/x.log: No such file or directory\n");
  EXPECT_EQ(cfg_msgdump, 1);  // parsing went on
}

}  // namespace
