// Helpers of the service host's tests: a temporary directory, a datagram
// socket that receives notify or syslog datagrams, standard output captured
// into a string, and a child process running the program's entry.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace svctest {

// A fresh directory below /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A bound AF_UNIX datagram socket at `path`.
class DatagramSink {
 public:
  explicit DatagramSink(const std::string& path);
  ~DatagramSink();
  // The next datagram, or "" after `timeout_ms` without one.
  std::string Receive(int timeout_ms = 5000);
  // Datagrams until one contains `needle` (true) or the time-out passes.
  bool WaitFor(const std::string& needle, std::vector<std::string>* seen = nullptr,
               int timeout_ms = 10000);

 private:
  int fd_ = -1;
};

// A child process running service_entry(args) in `dir` with standard output
// and standard error on one pipe.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& dir);
  // A child running `body` (its result is the exit status) in `dir`.
  Child(const std::function<int()>& body, const std::string& dir);
  ~Child();
  pid_t pid() const { return pid_; }
  // Output read so far, reading until it contains `needle` or `timeout_ms` passes.
  bool WaitForOutput(const std::string& needle, int timeout_ms = 10000);
  // Waits for the end; returns the raw wait status.
  int Wait(int timeout_ms = 20000);
  const std::string& output() const { return output_; }

 private:
  void ReadAvailable(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
};

}  // namespace svctest
