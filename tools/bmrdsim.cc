// bmrdsim: a stand-in for the routing daemon bmrd. It listens on TCP (by
// default 127.0.0.1 port 93), accepts the advertisement daemon, reads its
// request and plays a script of lines to it. See kUsage for the script format.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: bmrdsim [-a ADDRESS] [-p PORT] SCRIPT|-\n"
    "Stands in for the routing daemon: listens on ADDRESS:PORT (127.0.0.1:93), accepts\n"
    "the advertisement daemon, prints its request and plays SCRIPT (- reads standard\n"
    "input) to it, one script line at a time:\n"
    "  # text           a comment; empty lines are skipped too\n"
    "  .pause MS        wait MS milliseconds\n"
    "  .eol TEXT        the line end written after each text line (escapes; default \\n)\n"
    "  .split N [MS]    write from now on in pieces of N bytes, MS ms apart (default\n"
    "                   100); .split 0 writes whole lines again\n"
    "  .raw TEXT        write TEXT as given, with no line end added (escapes)\n"
    "  .close           close the connection; the next connection plays the rest\n"
    "  .exit            close the connection and end the program\n"
    "  anything else    written as a line: SET ..., SRC n ..., BEGIN, END or any text\n"
    "Escapes: \\r \\n \\t \\0 \\\\ and \\xHH. When the script is played out the connection\n"
    "is held (anything more the daemon sends is printed) until the daemon closes it;\n"
    "later connections are accepted and held the same way until the program is stopped.\n";

struct Options {
  const char* address = "127.0.0.1";
  int port = 93;
  const char* script = nullptr;
};

struct Writer {
  size_t piece = 0;  // 0: whole writes
  int piece_ms = 100;
  std::string eol = "\n";
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'r')
      out += '\r';
    else if (c == 'n')
      out += '\n';
    else if (c == 't')
      out += '\t';
    else if (c == '0')
      out += '\0';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else
      out += c;
  }
  return out;
}

std::string Escape(const char* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 32 || c > 126) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

void Sleep(int ms) {
  poll(nullptr, 0, ms);
}

bool WriteAll(int fd, const std::string& bytes, const Writer& writer) {
  size_t step = writer.piece ? writer.piece : bytes.size();
  for (size_t at = 0; at < bytes.size(); at += step) {
    if (at > 0) Sleep(writer.piece_ms);
    size_t n = std::min(step, bytes.size() - at);
    if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
      printf("bmrdsim: send failed: %s\n", strerror(errno));
      return false;
    }
  }
  return true;
}

void PrintReceived(std::string* got) {
  if (got->empty()) return;
  printf("bmrdsim: request \"%s\"\n", Escape(got->data(), got->size()).c_str());
  fflush(stdout);
  got->clear();
}

// Reads what the daemon sends and prints it. With want > 0 it stops once
// `want` bytes arrived or `ms` passed; with want 0 it reads until the daemon
// closes. Returns false when the daemon closed the connection.
bool Drain(int fd, int ms, size_t want) {
  std::string got;
  int waited = 0;
  while (want == 0 || (got.size() < want && waited < ms)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) == 0) {
      waited += 50;
      if (want == 0) PrintReceived(&got);
      continue;
    }
    char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      PrintReceived(&got);
      printf("bmrdsim: connection closed by the daemon\n");
      fflush(stdout);
      return false;
    }
    got.append(buffer, n);
  }
  PrintReceived(&got);
  return true;
}

enum class Step { kGoOn, kClose, kExit };

Step Play(int fd, const std::string& line, Writer& writer) {
  if (line.empty() || line[0] == '#') return Step::kGoOn;
  if (line == ".close") return Step::kClose;
  if (line == ".exit") return Step::kExit;
  if (line.rfind(".pause ", 0) == 0) {
    Sleep(atoi(line.c_str() + 7));
  } else if (line.rfind(".eol ", 0) == 0) {
    writer.eol = Unescape(line.substr(5));
  } else if (line.rfind(".split ", 0) == 0) {
    char* end = nullptr;
    writer.piece = strtoul(line.c_str() + 7, &end, 10);
    writer.piece_ms = *end ? atoi(end) : 100;
  } else if (line.rfind(".raw ", 0) == 0) {
    if (!WriteAll(fd, Unescape(line.substr(5)), writer)) return Step::kClose;
  } else if (!WriteAll(fd, line + writer.eol, writer)) {
    return Step::kClose;
  }
  return Step::kGoOn;
}

int Listen(const Options& options) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  if (fd < 0 || inet_pton(AF_INET, options.address, &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    fprintf(stderr, "bmrdsim: cannot listen on %s:%d: %s\n", options.address, options.port,
            strerror(errno));
    exit(1);
  }
  printf("bmrdsim: listening on %s:%d\n", options.address, options.port);
  fflush(stdout);
  return fd;
}

bool ParseArguments(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      options->port = atoi(argv[++i]);
    } else if (strcmp(argv[i], "-a") == 0 && i + 1 < argc) {
      options->address = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return false;
    } else {
      options->script = argv[i];
    }
  }
  return options->script != nullptr;
}

std::vector<std::string> ReadScript(const char* path) {
  std::vector<std::string> lines;
  std::ifstream file;
  std::istream* in = &std::cin;
  if (strcmp(path, "-") != 0) {
    file.open(path);
    if (!file) {
      fprintf(stderr, "bmrdsim: cannot read %s\n", path);
      exit(1);
    }
    in = &file;
  }
  for (std::string line; std::getline(*in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, &options)) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::string> script = ReadScript(options.script);
  int listener = Listen(options);
  size_t next = 0;
  Writer writer;
  for (int connection = 1;; ++connection) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    printf("bmrdsim: connection %d from %s:%d\n", connection, inet_ntoa(peer.sin_addr),
           ntohs(peer.sin_port));
    bool open = Drain(fd, 2000, 11);
    Step step = Step::kGoOn;
    while (open && step == Step::kGoOn && next < script.size())
      step = Play(fd, script[next++], writer);
    if (open && step == Step::kGoOn) Drain(fd, -1, 0);
    close(fd);
    if (step != Step::kGoOn) printf("bmrdsim: connection %d closed\n", connection);
    fflush(stdout);
    if (step == Step::kExit) return 0;
  }
}
