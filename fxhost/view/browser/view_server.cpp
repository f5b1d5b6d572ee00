#include "view_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "guarded_stream.h"
#include "host_error.h"
#include "view_guard.h"

namespace fxhost {

namespace {

using namespace std::chrono_literals;

// Connections served at once. A newcomer beyond them takes the place of the one whose request
// has waited longest for its bytes; only when every one is being answered is it told 503.
constexpr size_t kMaxConnections = 32;
// Workers: the connections and a few to turn newcomers away.
constexpr size_t kWorkers = kMaxConnections + 4;
// A request's head: request line and headers.
constexpr size_t kMaxHeadBytes = 32 * 1024;
// A chunked body may carry this much framing besides its bytes.
constexpr size_t kChunkFramingBytes = 4 * 1024;
// The whole request, head and body, must arrive within this time of its first byte.
constexpr auto kRequestReadTime = 5s;
// How long a kept-alive connection waits for its next request.
constexpr auto kIdleTime = 1s;
constexpr size_t kRequestsPerConnection = 100;
// After a refusal with the body unread: how long and how much of it is read and dropped, so that
// the client gets the answer before the connection closes.
constexpr auto kDrainTime = 500ms;
constexpr size_t kDrainBytes = 256 * 1024;

// The connection this worker thread serves: the library's handlers see only the request.
thread_local GuardedStream* currentStream = nullptr;

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

ViewRequest viewRequest(const httplib::Request& request) {
  ViewRequest view;
  view.method = request.method;
  view.path = request.path;
  view.host = header(request, "Host");
  view.origin = header(request, "Origin");
  view.fetchSite = header(request, "Sec-Fetch-Site");
  view.contentType = request.get_header_value("Content-Type");
  view.body = request.body;
  return view;
}

void fill(httplib::Response& response, ViewResponse answered) {
  response.status = answered.status;
  for (const auto& [name, value] : answered.headers) response.set_header(name, value);
  response.set_content(std::move(answered.body), answered.contentType.c_str());
}

const char* refusalText(int status) {
  switch (status) {
    case 400:
      return "malformed request";
    case 408:
      return "the request did not arrive in time";
    case 413:
      return "the request is too large";
    case 414:
      return "the request's address is too long";
    case 431:
      return "the request's headers are too large";
    default:
      return "the request was refused";
  }
}

// What the body may take, by the head; or the refusal of a body too large to read.
std::optional<ViewResponse> bodyBudget(const httplib::Request& request, size_t& budget) {
  const std::string encoding = request.get_header_value("Transfer-Encoding");
  if (!encoding.empty()) {
    budget = ViewService::kMaxBodyBytes + kChunkFramingBytes;
    return std::nullopt;
  }
  budget = 0;
  if (!request.has_header("Content-Length")) return std::nullopt;
  const std::string text = request.get_header_value("Content-Length");
  size_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() ||
      length > ViewService::kMaxBodyBytes) {
    ViewResponse refusal;
    refusal.status = 413;
    refusal.body = "the request body is too large: more than " +
                   std::to_string(ViewService::kMaxBodyBytes) + " bytes\n";
    return refusal;
  }
  budget = length;
  return std::nullopt;
}

}  // namespace

// The library's server with connections of our own: it parses and routes, the GuardedStream
// reads with limits, and the open connections are known so that a stop or a newcomer can end
// them.
class GuardedServer : public httplib::Server {
 public:
  // Every connection's waits end; those to come are closed at once.
  void stopConnections() {
    stopping_ = true;
    std::lock_guard lock(mutex_);
    for (const Open& open : open_) ::shutdown(open.socket, SHUT_RDWR);
  }
  size_t openConnections() {
    std::lock_guard lock(mutex_);
    return open_.size();
  }

 private:
  struct Open {
    int socket = -1;
    bool answering = false;
    GuardedStream::Clock::time_point since{};
  };

  bool process_and_close_socket(socket_t socket) override {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    GuardedStream stream(socket, stopping_);
    bool served = false;
    if (admit(socket)) {
      currentStream = &stream;
      for (size_t n = 0; n < kRequestsPerConnection && !stopping_; ++n) {
        setAnswering(socket, false);
        if (!stream.waitForRequest(kIdleTime)) break;
        stream.startRequest(kMaxHeadBytes, kRequestReadTime);
        bool closed = false;
        served = process_request(stream, n + 1 == kRequestsPerConnection, closed,
                                 [this, socket](httplib::Request&) { setAnswering(socket, true); });
        if (!served || closed || stream.closing()) break;
      }
      currentStream = nullptr;
      leave(socket);
    } else {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Length: 33\r\nConnection: close\r\n\r\n503 the view has too many clients\n";
      stream.write(kBusy, sizeof kBusy - 1);
      stream.closeAfterResponse();
    }
    if (stream.closing() && !stopping_) drain(socket);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
  }

  bool admit(int socket) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (open_.size() >= kMaxConnections) {
      Open* oldest = nullptr;
      for (Open& open : open_) {
        if (!open.answering && (oldest == nullptr || open.since < oldest->since)) oldest = &open;
      }
      if (oldest == nullptr) return false;
      // Its waits see the end of the stream and it leaves.
      ::shutdown(oldest->socket, SHUT_RDWR);
      oldest->answering = true;  // not chosen twice
    }
    open_.push_back({socket, false, GuardedStream::Clock::now()});
    return true;
  }

  void setAnswering(int socket, bool answering) {
    std::lock_guard lock(mutex_);
    for (Open& open : open_) {
      if (open.socket == socket && open.answering != answering) {
        open.answering = answering;
        open.since = GuardedStream::Clock::now();
      }
    }
  }

  void leave(int socket) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [socket](const Open& open) { return open.socket == socket; });
  }

  // Stops sending, then reads a little of what the client still sends.
  void drain(int socket) {
    ::shutdown(socket, SHUT_WR);
    GuardedStream rest(socket, stopping_);
    rest.startRequest(kDrainBytes, kDrainTime);
    char buffer[4096];
    while (rest.read(buffer, sizeof buffer) > 0) {
    }
  }

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Open> open_;
};

struct ViewServer::Impl {
  explicit Impl(ViewService& s) : service(s) {}
  ViewService& service;
  GuardedServer server;
  std::atomic<int> port{0};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> missedStop{false};  // asked for while the loop was not running
  std::atomic<bool> runEnded{false};
};

ViewServer::ViewServer(ViewService& service) : impl_(std::make_unique<Impl>(service)) {
  GuardedServer& server = impl_->server;
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    fill(response, impl_->service.handle(viewRequest(request)));
  };
  // Every method and path goes to the service, which knows its routes.
  server.Get(".*", answer);
  server.Post(".*", answer);
  server.Put(".*", answer);
  server.Patch(".*", answer);
  server.Delete(".*", answer);
  server.Options(".*", answer);
  // After the head and before the body: requests of other sites and bodies too large to read
  // are refused without reading a byte of the body.
  server.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        size_t budget = 0;
        std::optional<ViewResponse> refusal = refuseForeign(viewRequest(request), impl_->port);
        if (!refusal) refusal = bodyBudget(request, budget);
        if (!refusal) {
          if (currentStream != nullptr) currentStream->allowBody(budget);
          return httplib::Server::HandlerResponse::Unhandled;
        }
        addGuardHeaders(*refusal);
        fill(response, std::move(*refusal));
        response.set_header("Connection", "close");
        if (currentStream != nullptr) currentStream->closeAfterResponse();
        return httplib::Server::HandlerResponse::Handled;
      });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    GuardedStream* stream = currentStream;
    if (stream != nullptr && (stream->overran() || stream->timedOut())) {
      // The library saw only a failed read: say which limit it was.
      response.status = stream->overran() ? (stream->inBody() ? 413 : 431) : 408;
      response.body.clear();
      response.set_header("Connection", "close");
    }
    if (response.body.empty()) {
      response.set_content(
          std::to_string(response.status) + " " + refusalText(response.status) + "\n",
          "text/plain; charset=utf-8");
    }
  });
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_payload_max_length(ViewService::kMaxBodyBytes);
  server.set_tcp_nodelay(true);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
}

ViewServer::~ViewServer() { stop(); }

int ViewServer::bind(int port) {
  if (port < 0 || port > 65535) {
    throw HostError("--port " + std::to_string(port) + " is not 0 to 65535");
  }
  const int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                              : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    throw HostError("cannot listen on 127.0.0.1:" + std::to_string(port) +
                    " (in use, or not allowed)");
  }
  impl_->port = bound;
  impl_->service.setPort(bound);
  return bound;
}

bool ViewServer::run() {
  Impl& impl = *impl_;
  if (impl.stopRequested) return true;
  impl.runEnded = false;
  // The library ignores a stop that comes before its loop runs: one asked for in that moment is
  // repeated once the loop is running.
  std::thread lateStop([&impl] {
    while (!impl.runEnded) {
      if (impl.missedStop && impl.server.is_running()) {
        impl.server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool listened = impl.server.listen_after_bind();
  impl.runEnded = true;
  lateStop.join();
  return listened || impl.stopRequested;
}

void ViewServer::stop() {
  impl_->stopRequested = true;
  impl_->server.stopConnections();
  if (impl_->server.is_running()) {
    impl_->server.stop();
  } else {
    impl_->missedStop = true;
  }
}

}  // namespace fxhost
