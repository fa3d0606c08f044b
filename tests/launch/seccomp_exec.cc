// seccomp_exec: runs a program under a seccomp filter that answers chosen
// system calls with an error, as a hardened sandbox or kernel would, for the
// tests of how the daemon copes with refused calls.
//
//   seccomp_exec [--errno N] SYSCALL[,SYSCALL...] PROGRAM [ARGS...]
//
// Every other call is allowed. The filter holds for the program and all it
// starts (it is installed with no_new_privs, then the program is executed).
// Exit status 2 for a usage error, 1 when the filter could not be made or
// installed, 127 when the program could not be executed.
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  fprintf(stderr, "usage: seccomp_exec [--errno N] SYSCALL[,SYSCALL...] PROGRAM [ARGS...]\n");
  return 2;
}

// Adds a rule per name in the comma-separated list; false on an unknown name.
bool AddRules(scmp_filter_ctx filter, const std::string& names, int error) {
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    int number = seccomp_syscall_resolve_name(name.c_str());
    if (number == __NR_SCMP_ERROR) {
      fprintf(stderr, "seccomp_exec: unknown system call %s\n", name.c_str());
      return false;
    }
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(uint32_t(error)), number, 0) != 0) {
      fprintf(stderr, "seccomp_exec: cannot refuse %s\n", name.c_str());
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  int error = EPERM;
  if (at + 1 < argc && strcmp(argv[at], "--errno") == 0) {
    error = atoi(argv[at + 1]);
    at += 2;
  }
  if (argc - at < 2 || error <= 0 || error > 4095) return Usage();
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    fprintf(stderr, "seccomp_exec: cannot make a filter\n");
    return 1;
  }
  bool made = AddRules(filter, argv[at], error);
  int loaded = made ? seccomp_load(filter) : -1;
  seccomp_release(filter);
  if (loaded != 0) {
    if (made) fprintf(stderr, "seccomp_exec: cannot install the filter: %s\n", strerror(-loaded));
    return 1;
  }
  execvp(argv[at + 1], argv + at + 1);
  fprintf(stderr, "seccomp_exec: cannot run %s: %s\n", argv[at + 1], strerror(errno));
  return 127;
}
