#include "shell/http/http_shell.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "shell/assets.h"
#include "shell/http/loopback_server.h"
#include "shell/http/upload.h"
#include "util/random.h"

namespace hamlo::shell {

namespace {

// Calls run on a pool of workers; every open event stream has a thread of its own, up to a
// cap (a page opens one; several tabs may be open).
constexpr size_t kCallWorkers = 32;
constexpr size_t kMaxEventStreams = 64;
constexpr auto kKeepAliveComment = std::chrono::seconds(15);
// A client that stops reading is dropped rather than holding events without bound.
constexpr size_t kMaxQueuedFrames = 10000;

// The page's own files are all it loads: its script and styles are files of its origin (none
// inline), images are its files or data: URIs it draws itself, and it talks only to its origin.
// Behind the page's text-only rendering this is a second wall: markup that slipped into the
// page still could not run script or reach another site.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The build names everything under assets/ by a hash of its content, so a name never changes
// its bytes: the browser may keep those for good. index.html keeps its name across builds and
// is checked against its ETag each time.
const char* cacheControl(std::string_view path) {
  return path.starts_with("assets/") ? "public, max-age=31536000, immutable" : "no-cache";
}

// Arguments are texts, numbers and flat lists; a deeply nested body would only cost stack
// later (printing and comparing JSON recurse), so it is refused while parsing.
constexpr int kMaxArgumentDepth = 32;

Json parseArguments(const std::string& body) {
  return Json::parse(body, [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxArgumentDepth) {
      throw std::runtime_error("nested deeper than " + std::to_string(kMaxArgumentDepth) +
                               " levels");
    }
    return true;
  });
}

void sendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(PrintJSON(Json{{"error", message}}), "application/json");
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Fans events out to the open event streams, each with its own queue.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> frames;
    bool dropped = false;
  };
  using Sub = std::shared_ptr<Subscriber>;

  Sub Subscribe() {
    std::lock_guard lock(mu_);
    auto sub = std::make_shared<Subscriber>();
    if (closed_) sub->dropped = true;
    subs_.push_back(sub);
    return sub;
  }

  void Unsubscribe(const Sub& sub) {
    std::lock_guard lock(mu_);
    subs_.remove(sub);
  }

  void Publish(const std::string& frame) {
    std::lock_guard lock(mu_);
    for (auto& sub : subs_) {
      if (sub->dropped) continue;
      if (sub->frames.size() >= kMaxQueuedFrames) {
        sub->dropped = true;
        continue;
      }
      sub->frames.push_back(frame);
    }
    changed_.notify_all();
  }

  // Frames waiting for `sub`, after waiting up to `timeout` for one; nullopt once the stream
  // is to end.
  std::optional<std::deque<std::string>> Wait(const Sub& sub, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return sub->dropped || !sub->frames.empty(); });
    if (sub->dropped) return std::nullopt;
    return std::exchange(sub->frames, {});
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& sub : subs_) sub->dropped = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::list<Sub> subs_;
  bool closed_ = false;
};

}  // namespace

struct HttpShell::Impl {
  ServeOptions opts;
  std::unique_ptr<LoopbackServer> server;
  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  std::atomic<int> port{0};

  std::mutex mu;
  std::condition_variable quitChanged;
  bool quit = false;
  std::atomic<bool> listenReturned{false};

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port.load());
    return host == opts.host + suffix || (opts.host == "127.0.0.1" && host == "localhost" + suffix);
  }

  // A paste or a dropped file past the limit: the page shows this text as it is.
  std::string tooLargeText() const {
    return fmt::format("内容太大（超过 {} MB），没有保存", opts.maxBodyBytes >> 20);
  }

  bool tokenValid(const httplib::Request& req) const {
    std::string given = req.get_header_value("X-Hamlo-Token");
    if (given.empty()) given = req.get_param_value("token");
    return !given.empty() && sameSecret(given, opts.token);
  }

  void routes(const Bindings& bindings) {
    LoopbackServer& server = *this->server;
    server.set_payload_max_length(opts.maxBodyBytes);
    // Answers go out as headers and body in separate writes; Nagle would hold the second back
    // for the client's delayed acknowledgement, tens of milliseconds a call.
    server.set_tcp_nodelay(true);
    // A page makes many small calls; a kept connection saves a connect for each.
    server.set_keep_alive_max_count(1000);

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // A page on another site that rebinds its name to 127.0.0.1 still sends its own Host.
      if (!hostAllowed(req)) {
        sendError(res, 403, "forbidden: Host must be this server's loopback address and port");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.path.starts_with("/api/") && !tokenValid(req)) {
        sendError(res, 401, "missing or wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    // Statuses httplib produces itself (413, 404 for unknown routes, 400 for bad requests)
    // get the same JSON shape as ours.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          std::string text = "HTTP status " + std::to_string(res.status);
          if (res.status == 404) text = "not found";
          if (res.status == 413) text = tooLargeText();
          if (res.status == 400) text = "bad request";
          sendError(res, res.status, text);
          return httplib::Server::HandlerResponse::Handled;
        }));

    // The body is read here rather than by httplib, which refuses a body over 8 KiB when the
    // client sends no content type or a form's (Python's urllib, curl -d): a long paste would
    // fail for a header the contract does not ask for.
    server.Post(
        R"(/api/call/(.*))", [this, &bindings](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& read) {
          const std::string op = req.matches[1];
          std::string body;
          const bool complete = read([&](const char* data, size_t length) {
            body.append(data, length);
            return body.size() <= opts.maxBodyBytes;
          });
          if (!complete) {
            // httplib stops at the declared length already; we stop a chunked body ourselves.
            const std::string declared = req.get_header_value("Content-Length");
            size_t length = 0;
            std::from_chars(declared.data(), declared.data() + declared.size(), length);
            const bool tooLarge =
                body.size() > opts.maxBodyBytes || res.status == 413 || length > opts.maxBodyBytes;
            if (tooLarge) {
              sendError(res, 413, tooLargeText());
            } else {
              sendError(res, 400, "bad request");
            }
            return;
          }
          Json args = Json::array();
          if (!body.empty()) {
            try {
              args = parseArguments(body);
            } catch (const std::exception& e) {
              sendError(res, 400, std::string("malformed JSON arguments: ") + e.what());
              return;
            }
          }
          if (!args.is_array()) {
            sendError(res, 400, op + ": the arguments must be a JSON array");
            return;
          }
          CallResult result;
          try {
            result = bindings.call(op, args);
          } catch (...) {
            result = {CallResult::Code::kFailed, nullptr, ErrorFromCurrentException().message()};
          }
          switch (result.code) {
            case CallResult::Code::kOk:
              res.status = 200;
              res.set_content(AnswerText(result), "application/json");
              break;
            case CallResult::Code::kUnknownOperation:
              sendError(res, 404, result.error);
              break;
            case CallResult::Code::kFailed:
            case CallResult::Code::kBadArguments:
              sendError(res, 400, result.error);
              break;
          }
        });

    // Dropped and pasted files reach the backend as private copies (upload.h).
    RouteUploads(server, bindings, opts.maxBodyBytes, tooLargeText());

    // "✕ 退出" in a browser ends the program, as quitting the window would.
    server.Post("/api/quit", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("null", "application/json");
      {
        std::lock_guard lock(mu);
        quit = true;
      }
      quitChanged.notify_all();
    });

    server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
      if (!LoopbackServer::OnStreamThread()) {
        sendError(res, 503, "打开的事件流太多，请关闭一些页面后重试");
        return;
      }
      // Subscribed before the first byte goes out: a client that has read the opening comment
      // receives every event emitted after it.
      auto hub = this->hub;
      auto sub = hub->Subscribe();
      res.set_header("Cache-Control", "no-cache");
      res.set_chunked_content_provider(
          "text/event-stream",
          [hub, sub, opened = false](size_t, httplib::DataSink& sink) mutable {
            if (!opened) {
              opened = true;
              static constexpr std::string_view kHello = ": connected\n\n";
              return sink.write(kHello.data(), kHello.size());
            }
            auto frames = hub->Wait(sub, kKeepAliveComment);
            if (!frames) {
              sink.done();
              return true;
            }
            if (frames->empty()) {
              static constexpr std::string_view kPing = ": keep-alive\n\n";
              return sink.write(kPing.data(), kPing.size());
            }
            for (const auto& frame : *frames) {
              if (!sink.write(frame.data(), frame.size())) return false;
            }
            return true;
          },
          [hub, sub](bool) { hub->Unsubscribe(sub); });
    });

    server.Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.matches[1];
      if (path.empty()) path = "index.html";
      const Asset* asset = FindAsset(path);
      if (!asset) {
        sendError(res, 404, "not found");
        return;
      }
      const std::string etag = "\"" + std::string(asset->sha256) + "\"";
      res.set_header("ETag", etag);
      res.set_header("Cache-Control", cacheControl(path));
      res.set_header("Content-Security-Policy", kContentSecurityPolicy);
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "no-referrer");
      if (req.get_header_value("If-None-Match") == etag) {
        res.status = 304;
        return;
      }
      res.set_content(asset->bytes.data(), asset->bytes.size(), std::string(MimeType(path)));
    });
  }
};

HttpShell::HttpShell(ServeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(options);
  impl_->server = std::make_unique<LoopbackServer>(LoopbackServer::Limits{
      .callWorkers = kCallWorkers,
      .maxStreams = kMaxEventStreams,
      .headTimeout = impl_->opts.headTimeout,
      .streamPath = "/api/events",
  });
}

HttpShell::~HttpShell() = default;

int HttpShell::port() const { return impl_->port.load(); }

Status HttpShell::Run(const Bindings& bindings) {
  if (auto started = bindings.startup(*this); !started) return started;

  Impl& s = *impl_;
  s.routes(bindings);
  const int port = s.server->Bind(s.opts.host, s.opts.port);
  if (port <= 0) {
    bindings.shutdown(*this);
    return Failf("cannot listen on {}:{} (is the port in use?)", s.opts.host, s.opts.port);
  }
  s.port = port;

  // Quit may come from a signal thread at any moment, even before the server runs: the stopper
  // waits for it and then for the server to be running, so a stop is never lost.
  std::thread stopper([&s] {
    std::unique_lock lock(s.mu);
    s.quitChanged.wait(lock, [&s] { return s.quit || s.listenReturned.load(); });
    if (s.listenReturned) return;
    lock.unlock();
    s.hub->Close();
    while (!s.server->is_running() && !s.listenReturned) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    s.server->stop();
  });

  if (s.opts.onReady) {
    s.opts.onReady(fmt::format("http://{}:{}/#token={}", s.opts.host, port, s.opts.token));
  }
  s.server->Listen();
  {
    std::lock_guard lock(s.mu);
    s.listenReturned = true;
  }
  s.quitChanged.notify_all();
  stopper.join();
  // Streams end first: the server waits for every connection it still serves.
  s.hub->Close();
  s.server->Drain();
  bindings.shutdown(*this);
  return {};
}

void HttpShell::Quit() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->quit = true;
  }
  impl_->quitChanged.notify_all();
}

void HttpShell::Emit(const std::string& name, const Json& payload) {
  impl_->hub->Publish("event: " + name + "\ndata: " + PrintJSON(payload) + "\n\n");
}

std::string RandomToken() { return RandomHex(32); }

}  // namespace hamlo::shell
