// The one-daemon-per-namespace lock: held once per network namespace, free
// again when its holder lets go or ends, and independent in another namespace.
#ifndef _WIN32  // fork and namespaces: Linux alone (the Windows twin is in tests/win_platform)
#include "platform/instance_lock.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The lock's answer in a child process, optionally in a network namespace of its own.
int TakeInChild(bool own_namespace) {
  pid_t pid = fork();
  if (pid == 0) {
    if (own_namespace && unshare(CLONE_NEWNET) != 0) _exit(200);
    _exit(instance_lock_take("tolvan-lock-test"));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLock, OnePerNetworkNamespace) {
  ASSERT_EQ(instance_lock_take("tolvan-lock-test"), 0);
  EXPECT_EQ(TakeInChild(false), EADDRINUSE);
  EXPECT_EQ(TakeInChild(true), 0);  // a node of a test network in its own namespace
  instance_lock_release();
  EXPECT_EQ(TakeInChild(false), 0);  // released; and the child's ended with it
  EXPECT_EQ(TakeInChild(false), 0);
  EXPECT_EQ(instance_lock_take(""), EINVAL);
}

}  // namespace
#endif  // _WIN32
