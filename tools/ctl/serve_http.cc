// See serve_http.h.
#include "tools/ctl/serve_http.h"

#include <httplib.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "tools/ctl/browse_output.h"
#include "tools/ctl/serve_alloc.h"
#include "tools/ctl/serve_assets.h"
#include "tools/ctl/serve_policy.h"

namespace ctl {

namespace {

// The page loads only its own files and talks only to this server.
const char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Writes to an event stream go out in pieces no larger than this, so that a
// socket reported writable always takes a whole piece without blocking.
constexpr size_t kWritePiece = 2048;

const char* ContentType(const std::string& path) {
  auto ends = [&](const char* suffix) {
    size_t n = strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::string JsonText(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(JsonText(body), "application/json");
}

bool WriteAll(httplib::DataSink& sink, const std::string& text) {
  for (size_t at = 0; at < text.size(); at += kWritePiece)
    if (!sink.write(text.data() + at, std::min(kWritePiece, text.size() - at))) return false;
  return true;
}

// What one event-stream client has read so far.
struct StreamState {
  uint64_t cursor = 0;
  std::chrono::steady_clock::time_point last_write;
};

}  // namespace

WebServer::WebServer(ServeHub& hub, WebConfig config)
    : hub_(hub), config_(std::move(config)), token_(NewSessionToken()) {}

WebServer::~WebServer() {
  Stop();
}

bool WebServer::Start(const std::string& address, uint16_t port, std::string* error) {
  server_ = std::make_unique<httplib::Server>();
  size_t threads = config_.max_streams + 8;
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  int timeout_ms = config_.write_timeout_ms;
  server_->set_write_timeout(timeout_ms / 1000, (timeout_ms % 1000) * 1000);
  server_->set_read_timeout(5, 0);
  server_->set_keep_alive_timeout(5);
  server_->set_payload_max_length(16 * 1024);
  Routes();
  int bound = port != 0 ? (server_->bind_to_port(address, port) ? port : -1)
                        : server_->bind_to_any_port(address);
  if (bound <= 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
    server_.reset();
    return false;
  }
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void WebServer::Stop() {
  if (!server_) return;
  hub_.Close();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

void WebServer::Routes() {
  httplib::Server& s = *server_;
  s.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         {"Cache-Control", "no-store"}});
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (HostAllowed(req.get_header_value("Host"), config_.hosts))
      return httplib::Server::HandlerResponse::Unhandled;
    Reply(res, 403, {{"error", "this server does not answer to that host name"}});
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Reply(res, 500, {{"error", "internal error"}});
  });

  for (size_t i = 0; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    // Through a content provider of known length: httplib compresses only
    // whole bodies and streams, and its compression costs far more than the
    // bytes it saves on a local network.
    auto serve = [&asset](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(asset.size, ContentType(asset.path),
                               [&asset](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(
                                     reinterpret_cast<const char*>(asset.data) + offset, length);
                               });
    };
    s.Get(asset.path, serve);
    if (strcmp(asset.path, "/index.html") == 0) s.Get("/", serve);
  }

  s.Get("/api/network", [this](const httplib::Request&, httplib::Response& res) {
    auto snapshot = hub_.Snapshot();
    res.set_content_provider(snapshot->size(), "application/json",
                             [snapshot](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(snapshot->data() + offset, length);
                             });
  });

  s.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200,
          {{"allow_alloc", config_.allow_alloc},
           {"token", config_.allow_alloc ? nlohmann::json(token_) : nlohmann::json(nullptr)},
           {"stale_ms", static_cast<int64_t>(config_.stale_s * 1000)},
           {"age_ms", static_cast<int64_t>(config_.age_s * 1000)}});
  });

  s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    if (!hub_.Join()) {
      res.set_header("Retry-After", "5");
      Reply(res, 503, {{"error", "too many event-stream clients"}});
      return;
    }
    auto state = std::make_shared<StreamState>();
    state->cursor = hub_.NextSeq();
    state->last_write = std::chrono::steady_clock::time_point{};
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, state](size_t, httplib::DataSink& sink) {
          auto now = std::chrono::steady_clock::now();
          if (state->last_write == std::chrono::steady_clock::time_point{}) {
            state->last_write = now;
            return WriteAll(sink, "retry: 2000\n: connected\n\n");
          }
          std::vector<ServeHub::Event> events;
          switch (hub_.Next(&state->cursor, &events, 64, 1000)) {
            case ServeHub::Wait::kClosed:
              sink.done();
              return true;
            case ServeHub::Wait::kBehind:
              return false;  // too slow for the ring: dropped; it reconnects afresh
            case ServeHub::Wait::kTimeout:
              if (now - state->last_write < std::chrono::milliseconds(config_.heartbeat_ms))
                return true;
              state->last_write = now;
              return WriteAll(sink, ": keep-alive\n\n");
            case ServeHub::Wait::kEvents:
              break;
          }
          std::string text;
          for (const auto& e : events)
            text += "id: " + std::to_string(e.seq) + "\ndata: " + e.line + "\n\n";
          state->last_write = std::chrono::steady_clock::now();
          return WriteAll(sink, text);
        },
        [this](bool) { hub_.Leave(); });
  });

  s.Post("/api/alloc", [this](const httplib::Request& req, httplib::Response& res) {
    if (!config_.allow_alloc) {
      Reply(res, 403, {{"error", "read-only: start tolvanctl serve with --allow-alloc"}});
      return;
    }
    WriteHeaders headers{req.get_header_value("Host"), req.get_header_value("Origin"),
                         req.get_header_value("Sec-Fetch-Site"),
                         req.get_header_value("Content-Type"),
                         req.get_header_value("X-Tolvan-Token")};
    std::string refusal = CheckWrite(headers, token_);
    if (!refusal.empty()) {
      Reply(res, 403, {{"error", refusal}});
      return;
    }
    AllocCall call;
    std::string error;
    if (!ParseAllocCall(req.body, &call, &error)) {
      Reply(res, 400, {{"error", error}});
      return;
    }
    uint16_t node_port = 0;
    if (!hub_.NodePort(call.node, &node_port)) {
      Reply(res, 404, {{"error", IpText(call.node) + " is not a node on the network"}});
      return;
    }
    // One request at a time: each opens sockets of its own and waits.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> lock(one_at_a_time);
    AllocResult r = MakeAllocation(config_.net, call, node_port, config_.alloc_timeout_s);
    Reply(res, 200,
          {{"outcome", OutcomeName(r.outcome)},
           {"holder", r.holder != 0 ? nlohmann::json(OwnerText(r.holder)) : nullptr},
           {"message", r.message}});
  });
}

}  // namespace ctl
