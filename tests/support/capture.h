// The tests' one way of capturing output: standard output and standard error
// go to temporary files while a Captured object lives (or until Restore), and
// can be read back.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Standard output and standard error go to files while the object lives.
class Captured {
 public:
  Captured()
      : out_(Redirect(STDOUT_FILENO, &saved_out_)), err_(Redirect(STDERR_FILENO, &saved_err_)) {}
  ~Captured() { Restore(); }
  void Restore() {
    if (saved_out_ < 0) return;
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string Out() { return Read(out_); }
  std::string Err() { return Read(err_); }
  // What went to standard output, ending the capture.
  std::string TakeOut() {
    std::string out = Out();
    Restore();
    return out;
  }

 private:
  static FILE* Redirect(int fd, int* saved) {
    fflush(nullptr);
    *saved = dup(fd);
    FILE* file = tmpfile();
    dup2(fileno(file), fd);
    return file;
  }
  // Reads without moving the file offset, which the redirected stream shares.
  static std::string Read(FILE* file) {
    fflush(nullptr);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = pread(fileno(file), buffer, sizeof buffer, text.size())) > 0;) {
      text.append(buffer, n);
    }
    return text;
  }
  int saved_out_, saved_err_;
  FILE* out_;
  FILE* err_;
};
