// tolvanctl serve: which requests the web server answers (host names, the
// checks on state-changing requests, the allocation body), the hub's ring of
// events, and the server itself over loopback: its answers, its refusals and
// an event-stream client that stops reading, which must be dropped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tools/ctl/serve_http.h"
#include "tools/ctl/serve_hub.h"
#include "tools/ctl/serve_policy.h"

namespace ctl {
namespace {

TEST(ServePolicy, HostHeaderMustNameTheServer) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"LOCALHOST", true},
      {"[::1]:8080", true},
      {"198.18.0.9", true},
      {"studio.example:8080", true},
      {"evil.example:8080", false},
      {"", false},
      {"[::1", false},
      {"[::1]x", false},
      {"127.0.0.1.evil.example", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostAllowed(c.host, {"Studio.Example"}), c.allowed) << c.host;
}

TEST(ServePolicy, WriteNeedsTokenJsonAndOwnOrigin) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  WriteHeaders good{"127.0.0.1:8081", "http://127.0.0.1:8081", "same-origin", "application/json",
                    token};
  EXPECT_EQ(CheckWrite(good, token), "");
  WriteHeaders no_origin = good;  // scripts send neither Origin nor Sec-Fetch-Site
  no_origin.origin = no_origin.fetch_site = "";
  EXPECT_EQ(CheckWrite(no_origin, token), "");
  auto refused = [&](void (*change)(WriteHeaders&)) {
    WriteHeaders h = good;
    change(h);
    return !CheckWrite(h, token).empty();
  };
  EXPECT_TRUE(refused([](WriteHeaders& h) { h.token = ""; }));
  EXPECT_TRUE(refused([](WriteHeaders& h) { h.token[0] = '1'; }));
  EXPECT_TRUE(
      refused([](WriteHeaders& h) { h.content_type = "application/x-www-form-urlencoded"; }));
  EXPECT_TRUE(refused([](WriteHeaders& h) { h.content_type = "text/plain"; }));
  EXPECT_TRUE(refused([](WriteHeaders& h) { h.origin = "http://evil.example"; }));
  EXPECT_TRUE(refused([](WriteHeaders& h) { h.origin = "null"; }));
  EXPECT_TRUE(refused([](WriteHeaders& h) { h.fetch_site = "cross-site"; }));
  EXPECT_TRUE(CheckWrite(good, "").size() > 0) << "an empty session token matches nothing";
  EXPECT_NE(NewSessionToken(), NewSessionToken());
  EXPECT_EQ(NewSessionToken().size(), 32u);
}

TEST(ServePolicy, AllocationBodyAndListenAddress) {
  AllocCall call;
  std::string error;
  ASSERT_TRUE(ParseAllocCall(
      R"({"action":"release","node":"198.18.0.3","slot":2,"owner":"00C0FFEE00000001"})", &call,
      &error))
      << error;
  EXPECT_EQ(call.action, AllocAction::kRelease);
  EXPECT_EQ(call.node, 0xC6120003u);
  EXPECT_EQ(call.slot, 2);
  EXPECT_EQ(call.owner, 0x00C0FFEE00000001u);
  const char* bad[] = {
      "",
      "[]",
      "action=alloc&node=198.18.0.3",
      R"({"action":"steal","node":"198.18.0.3","slot":2,"owner":"1"})",
      R"({"action":"alloc","node":"239.192.255.3","slot":2,"owner":"1"})",
      R"({"action":"alloc","node":"198.18.0.3","slot":241,"owner":"1"})",
      R"({"action":"alloc","node":"198.18.0.3","slot":"2","owner":"1"})",
      R"({"action":"alloc","node":"198.18.0.3","slot":2,"owner":"0"})",
      R"({"action":"alloc","node":"198.18.0.3","slot":2,"owner":"12345678901234567"})",
      R"({"action":"alloc","node":"198.18.0.3","slot":2,"owner":"<b>"})",
      R"({"action":"alloc","node":"198.18.0.3","slot":2})",
  };
  for (const char* body : bad) {
    error.clear();
    EXPECT_FALSE(ParseAllocCall(body, &call, &error)) << body;
    EXPECT_FALSE(error.empty()) << body;
  }

  std::string address;
  uint16_t port = 0;
  EXPECT_TRUE(ParseListen("0.0.0.0:80", &address, &port, &error));
  EXPECT_EQ(address + " " + std::to_string(port), "0.0.0.0 80");
  EXPECT_TRUE(ParseListen("[::1]:8080", &address, &port, &error));
  EXPECT_EQ(address, "::1");
  for (const char* text : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "localhost:80", ":8080",
                           "::1:8080", "127.0.0.1:80x"})
    EXPECT_FALSE(ParseListen(text, &address, &port, &error)) << text;
}

TEST(ServeHub, ReadersFollowTheRingAndAreToldWhenTheyFellBehind) {
  ServeHub hub(3, 2);
  EXPECT_TRUE(hub.Join());
  EXPECT_TRUE(hub.Join());
  EXPECT_FALSE(hub.Join()) << "the cap on stream clients holds";
  hub.Leave();
  EXPECT_TRUE(hub.Join());

  uint64_t cursor = hub.NextSeq();
  std::vector<ServeHub::Event> got;
  EXPECT_EQ(hub.Next(&cursor, &got, 10, 0), ServeHub::Wait::kTimeout);
  for (const char* e : {"a", "b"}) hub.Publish(e);
  ASSERT_EQ(hub.Next(&cursor, &got, 1, 0), ServeHub::Wait::kEvents);
  ASSERT_EQ(hub.Next(&cursor, &got, 10, 0), ServeHub::Wait::kEvents);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].line + got[1].line, "ab");
  EXPECT_EQ(got[1].seq, got[0].seq + 1);

  for (const char* e : {"c", "d", "e", "f"}) hub.Publish(e);  // the ring keeps d, e, f
  EXPECT_EQ(hub.Next(&cursor, &got, 10, 0), ServeHub::Wait::kBehind);

  std::thread closer([&] { hub.Close(); });
  uint64_t now = hub.NextSeq();
  EXPECT_EQ(hub.Next(&now, &got, 10, 5000), ServeHub::Wait::kClosed);
  closer.join();
}

// A plain TCP client of the server on 127.0.0.1.
int Connect(uint16_t port, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

// Reads what arrives within `ms` (or until the server closes).
std::string ReadFor(int fd, int ms) {
  std::string text;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::string Exchange(uint16_t port, const std::string& request) {
  int fd = Connect(port);
  EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer = ReadFor(fd, 3000);
  close(fd);
  return answer;
}

TEST(ServeHttp, AnswersRefusesAndStreamsEvents) {
  ServeHub hub(64, 4);
  hub.SetSnapshot(R"({"terminals":[{"address":"198.18.0.3"}]})");
  WebConfig config;  // read-only
  WebServer web(hub, config);
  std::string error;
  ASSERT_TRUE(web.Start("127.0.0.1", 0, &error)) << error;

  std::string page =
      Exchange(web.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(page.find("200 OK"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("<script src=\"/app.js\""), std::string::npos);
  std::string network = Exchange(
      web.port(), "GET /api/network HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_NE(network.find(R"({"terminals":[{"address":"198.18.0.3"}]})"), std::string::npos);
  EXPECT_NE(Exchange(web.port(),
                     "GET /api/network HTTP/1.1\r\nHost: evil.example\r\n"
                     "Connection: close\r\n\r\n")
                .find("403"),
            std::string::npos);
  std::string form = "action=alloc&node=198.18.0.3&slot=1&owner=1";
  std::string post =
      Exchange(web.port(),
               "POST /api/alloc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " +
                   std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
  EXPECT_NE(post.find("403"), std::string::npos) << post;
  EXPECT_NE(Exchange(web.port(),
                     "GET /api/config HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Connection: close\r\n\r\n")
                .find(R"("allow_alloc":false)"),
            std::string::npos);

  int stream = Connect(web.port());
  std::string get = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(write(stream, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  EXPECT_NE(ReadFor(stream, 500).find("text/event-stream"), std::string::npos);
  hub.Publish(R"({"event":"node-added"})");
  hub.Publish(R"({"event":"node-gone"})");
  std::string events = ReadFor(stream, 1500);
  size_t added = events.find("data: {\"event\":\"node-added\"}\n\n");
  EXPECT_NE(added, std::string::npos) << events;
  EXPECT_GT(events.find("data: {\"event\":\"node-gone\"}\n\n"), added) << events;
  close(stream);
  web.Stop();
}

TEST(ServeHttp, AClientThatStopsReadingIsDropped) {
  ServeHub hub(100000, 4);
  WebConfig config;
  config.write_timeout_ms = 300;
  WebServer web(hub, config);
  std::string error;
  ASSERT_TRUE(web.Start("127.0.0.1", 0, &error)) << error;
  int stalled = Connect(web.port(), 4096);
  std::string get = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(write(stalled, get.data(), get.size()), static_cast<ssize_t>(get.size()));
  for (int i = 0; i < 100 && hub.clients() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(hub.clients(), 1u);
  // Events of 4 KiB until the socket's buffers are full and the write time-out
  // has passed: at most 64 MiB offered, far beyond any socket buffer.
  std::string event(4096, 'x');
  for (int i = 0; i < 16384 && hub.clients() > 0; ++i) {
    hub.Publish(event);
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(hub.clients(), 0u) << "the stalled client is still served";
  close(stalled);
  web.Stop();
}

}  // namespace
}  // namespace ctl
