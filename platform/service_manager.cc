// The systemd side of the service manager: unit files, systemctl calls and
// the mapping of unit states to service states.
#include "platform/service_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace svcmgr {
namespace {

Paths g_paths;

int RealRun(const std::vector<std::string>& argv, std::string* out);
CommandRunner g_runner = RealRun;

// Spawns argv with standard output on a pipe and standard input on /dev/null.
int RealRun(const std::vector<std::string>& argv, std::string* out) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(pipe_fds[1]);
  if (err != 0) {
    close(pipe_fds[0]);
    errno = err;
    return -1;
  }
  char buf[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) != 0) {
    if (n > 0)
      out->append(buf, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string UnitName(const char* name) {
  return std::string(name) + ".service";
}
std::string UnitPath(const char* name) {
  return g_paths.unit_dir + "/" + UnitName(name);
}

// The systemctl program: the configured one, or the first of the usual places.
std::string SystemctlPath() {
  if (!g_paths.systemctl.empty()) return g_paths.systemctl;
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "/usr/bin/systemctl";
}

// The sysusers program, found like systemctl.
std::string SysusersPath() {
  if (!g_paths.sysusers.empty()) return g_paths.sysusers;
  for (const char* candidate : {"/usr/bin/systemd-sysusers", "/bin/systemd-sysusers"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "/usr/bin/systemd-sysusers";
}

// Creates the service's system user unless it exists; 0 or the error.
int CreateServiceUser(const char* name, const char* display_name) {
  std::string ignored;
  int status = g_runner({SysusersPath(), "--inline", SysusersText(name, display_name)}, &ignored);
  if (status < 0) return errno != 0 ? errno : kErrCommandFailed;
  return status == 0 ? 0 : kErrCommandFailed;
}

// Runs systemctl with `args`; 0, or the error of a failed run.
int Systemctl(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), SystemctlPath());
  std::string ignored;
  int status = g_runner(args, out != nullptr ? out : &ignored);
  if (status < 0) return errno != 0 ? errno : kErrCommandFailed;
  return status == 0 ? 0 : kErrCommandFailed;
}

// One property of the unit, without its line end.
int ShowProperty(const char* name, const char* property, std::string* value) {
  value->clear();
  int err =
      Systemctl({"show", std::string("--property=") + property, "--value", UnitName(name)}, value);
  while (!value->empty() && (value->back() == '\n' || value->back() == '\r')) value->pop_back();
  return err;
}

// True when the unit has a job waiting: a start that systemd queued behind
// others leaves the unit inactive until the job runs. "Job" shows the job's
// number, and nothing when there is none.
bool JobQueued(const char* name) {
  std::string job;
  return ShowProperty(name, "Job", &job) == 0 && !job.empty() && job != "0";
}

int StateOf(const std::string& active_state, uint32_t* state) {
  if (active_state == "activating")
    *state = SERVICE_START_PENDING;
  else if (active_state == "active" || active_state == "reloading")
    *state = SERVICE_RUNNING;
  else if (active_state == "deactivating")
    *state = SERVICE_STOP_PENDING;
  else if (active_state == "inactive" || active_state == "failed")
    *state = SERVICE_STOPPED;
  else
    return kErrUnknownState;
  return 0;
}

// Writes the unit file; never replaces an existing one.
int WriteUnitFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  int err = 0;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    err = errno ? errno : EIO;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && link(tmp.c_str(), path.c_str()) != 0)
    err = errno == EEXIST ? static_cast<int>(kErrServiceExists) : errno;
  unlink(tmp.c_str());
  return err;
}

class SystemdManager : public Manager {
 public:
  int Open() override {
    struct stat st;
    if (stat(g_paths.booted_marker.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return kErrNoServiceManager;
    if (access(g_paths.unit_dir.c_str(), W_OK) != 0) return errno;
    return 0;
  }

  int CreateService(const char* name, const char* display_name, const char* exe_path) override {
    std::string path = UnitPath(name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return kErrServiceExists;
    int err = CreateServiceUser(name, display_name);
    if (err != 0) return err;
    err = WriteUnitFile(path, UnitFileText(name, display_name, exe_path));
    if (err != 0) return err;
    err = Systemctl({"daemon-reload"});
    if (err == 0) err = Systemctl({"enable", "--quiet", UnitName(name)});
    if (err != 0) {  // leave nothing half installed
      unlink(path.c_str());
      Systemctl({"daemon-reload"});
    }
    return err;
  }

  std::string PackagedUnit(const char* name) override {
    struct stat st;
    for (const std::string& dir : g_paths.vendor_unit_dirs) {
      std::string path = dir + "/" + UnitName(name);
      if (lstat(path.c_str(), &st) == 0) return path;
    }
    return "";
  }

  int OpenService(const char* name) override {
    std::string load_state;
    int err = ShowProperty(name, "LoadState", &load_state);
    if (err != 0) return err;
    if (load_state.empty() || load_state == "not-found") return kErrNoSuchService;
    return 0;
  }

  int StartService(const char* name) override {
    ServiceStatus status;
    int err = QueryStatus(name, &status);
    if (err != 0) return err;
    if (status.current_state == SERVICE_STOP_PENDING) return kErrCannotAcceptControl;
    if (status.current_state != SERVICE_STOPPED) return kErrAlreadyRunning;
    return Systemctl({"start", "--no-block", UnitName(name)});
  }

  int StopService(const char* name, ServiceStatus* status) override {
    int err = QueryStatus(name, status);
    if (err != 0) return err;
    if (status->current_state != SERVICE_RUNNING) return kErrNotActive;
    err = Systemctl({"stop", "--no-block", UnitName(name)});
    if (err != 0) return err;
    QueryStatus(name, status);
    return 0;
  }

  int QueryStatus(const char* name, ServiceStatus* status) override {
    std::string active_state;
    int err = ShowProperty(name, "ActiveState", &active_state);
    uint32_t state = 0;
    if (err == 0) err = StateOf(active_state, &state);
    if (err != 0) return err;
    if (state == SERVICE_STOPPED && JobQueued(name)) state = SERVICE_START_PENDING;
    *status = ServiceStatus{};
    status->service_type = SERVICE_WIN32_OWN_PROCESS;
    status->current_state = state;
    status->controls_accepted = state == SERVICE_RUNNING ? uint32_t{SERVICE_ACCEPT_STOP} : 0u;
    return 0;
  }

  int DeleteService(const char* name) override {
    std::string path = UnitPath(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      return errno == ENOENT ? static_cast<int>(kErrNoSuchService) : errno;
    int err = Systemctl({"disable", "--quiet", UnitName(name)});
    if (err != 0) return err;
    std::string active_state;
    if (ShowProperty(name, "ActiveState", &active_state) == 0 && active_state == "failed") {
      Systemctl({"reset-failed", UnitName(name)});  // else it stays listed as failed
    }
    if (unlink(path.c_str()) != 0) return errno;
    return Systemctl({"daemon-reload"});
  }
};

}  // namespace

const char* ErrorText(int code) {
  switch (code) {
    case kErrNoServiceManager:
      return "systemd is not the running service manager on this machine";
    case kErrServiceExists:
      return "The service already exists";
    case kErrNoSuchService:
      return "The service is not installed";
    case kErrAlreadyRunning:
      return "An instance of the service is already running";
    case kErrNotActive:
      return "The service is not active";
    case kErrCannotAcceptControl:
      return "The service cannot accept control messages at this time";
    case kErrCommandFailed:
      return "systemctl reported a failure";
    case kErrUnknownState:
      return "The service is in a state this program does not know";
    case kErrNotStartedByManager:
      return "The process was not started by the service manager";
    default:
      return strerror(code);
  }
}

Manager& SystemManager() {
  static SystemdManager manager;
  return manager;
}

int ModuleFileName(char* buffer, size_t size) {
  if (size == 0) return ENAMETOOLONG;
  ssize_t n = readlink("/proc/self/exe", buffer, size);
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= size) return ENAMETOOLONG;
  buffer[n] = '\0';
  return 0;
}

std::string ExecQuote(const char* path) {
  std::string out = "\"";
  for (const char* p = path; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '%') {
      out += "%%";  // specifier
    } else if (c == '$') {
      out += "$$";  // variable
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string UnitFileText(const char* name, const char* display_name, const char* exe_path) {
  std::string description;
  for (const char* p = display_name; *p != '\0'; ++p) {
    if (*p == '%') description += '%';
    if (*p != '\n') description += *p;
  }
  const std::string n = name;
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + description + "\n";
  t += "Documentation=man:" + n + "(8)\n";
  // It joins its groups on the interface the routing daemon names, so it
  // starts once the network is configured.
  t += "Wants=network-online.target\n";
  t += "After=network-online.target\n";
  // A crash loop gives up after five starts within five minutes.
  t += "StartLimitIntervalSec=300\n";
  t += "StartLimitBurst=5\n";
  t += "\n[Service]\n";
  t += "Type=notify\n";
  t += "ExecStart=" + ExecQuote(exe_path) + "\n";
  // A system user of its own (created by sysusers); UDP 4000 and 4001 are
  // unprivileged ports, so it needs no capability at all.
  t += "User=" + n + "\n";
  t += "LogsDirectory=" + n + "\n";
  t += "WorkingDirectory=/var/log/" + n + "\n";
  t += "RuntimeDirectory=" + n + "\n";
  // The volatile keys (the allocation mirror) outlive a restart of the
  // daemon; tmpfs still drops them when the machine restarts. Other programs
  // read them, so the tree stays readable by every user.
  t += "RuntimeDirectoryPreserve=yes\n";
  t += "RuntimeDirectoryMode=0755\n";
  t += "UMask=0022\n";
  t += "WatchdogSec=30\n";
  t += "Restart=on-failure\n";
  t += "RestartSec=3\n";
  // Least privilege: no capability, nothing written outside its own
  // directories, no device, no other user's files, only the address
  // families it uses (IPv4, and local sockets for the system log, the
  // service manager's notifications and the instance lock).
  t += "CapabilityBoundingSet=\n";
  t += "NoNewPrivileges=yes\n";
  t += "ProtectSystem=strict\n";
  t += "ProtectHome=yes\n";
  t += "PrivateTmp=yes\n";
  t += "PrivateDevices=yes\n";
  t += "PrivateUsers=yes\n";
  t += "ProtectKernelTunables=yes\n";
  t += "ProtectKernelModules=yes\n";
  t += "ProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\n";
  t += "ProtectClock=yes\n";
  t += "ProtectHostname=yes\n";
  t += "ProtectProc=invisible\n";
  t += "ProcSubset=pid\n";
  t += "RestrictAddressFamilies=AF_INET AF_UNIX\n";
  t += "RestrictNamespaces=yes\n";
  t += "RestrictRealtime=yes\n";
  t += "RestrictSUIDSGID=yes\n";
  t += "RemoveIPC=yes\n";
  t += "LockPersonality=yes\n";
  t += "MemoryDenyWriteExecute=yes\n";
  t += "SystemCallArchitectures=native\n";
  // @system-service keeps io_uring (in @aio); where io_uring is refused the
  // loop falls back to poll and recvmmsg.
  t += "SystemCallFilter=@system-service\n";
  t += "SystemCallFilter=~@privileged @resources\n";
  t += "SystemCallErrorNumber=EPERM\n";
  t += "\n[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

std::string SysusersText(const char* name, const char* display_name) {
  std::string gecos;
  for (const char* p = display_name; *p != '\0'; ++p) {
    if (*p != '"' && *p != '\\' && *p != ':' && *p != '\n') gecos += *p;
  }
  return std::string("u ") + name + " - \"" + gecos + "\" - -\n";
}

void SetCommandRunner(CommandRunner runner) {
  g_runner = runner != nullptr ? runner : RealRun;
}

void SetPaths(const Paths& paths) {
  g_paths = paths;
}

}  // namespace svcmgr
