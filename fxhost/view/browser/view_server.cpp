#include "view_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_error.h"

namespace fxhost {

namespace {

std::optional<std::string> header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

const char* refusalText(int status) {
  switch (status) {
    case 400:
      return "malformed request";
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

}  // namespace

struct ViewServer::Impl {
  explicit Impl(ViewService& s) : service(s) {}
  ViewService& service;
  httplib::Server server;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> missedStop{false};  // asked for while the loop was not running
  std::atomic<bool> runEnded{false};
};

ViewServer::ViewServer(ViewService& service) : impl_(std::make_unique<Impl>(service)) {
  httplib::Server& server = impl_->server;
  const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
    ViewRequest view;
    view.method = request.method;
    view.path = request.path;
    view.host = header(request, "Host");
    view.origin = header(request, "Origin");
    view.fetchSite = header(request, "Sec-Fetch-Site");
    view.contentType = request.get_header_value("Content-Type");
    view.body = request.body;
    ViewResponse answered = impl_->service.handle(view);
    response.status = answered.status;
    for (const auto& [name, value] : answered.headers) response.set_header(name, value);
    response.set_content(std::move(answered.body), answered.contentType.c_str());
  };
  // Every method and path goes to the service, which knows its routes.
  server.Get(".*", answer);
  server.Post(".*", answer);
  server.Put(".*", answer);
  server.Patch(".*", answer);
  server.Delete(".*", answer);
  server.Options(".*", answer);
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content(
          std::to_string(response.status) + " " + refusalText(response.status) + "\n",
          "text/plain; charset=utf-8");
    }
  });
  server.set_payload_max_length(ViewService::kMaxBodyBytes);
  // Short, so that stopping does not wait long for idle connections.
  server.set_keep_alive_timeout(1);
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
  if (impl_->server.is_running()) {
    impl_->server.stop();
  } else {
    impl_->missedStop = true;
  }
}

}  // namespace fxhost
