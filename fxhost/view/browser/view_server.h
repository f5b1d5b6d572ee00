// The browser view's HTTP server: cpp-httplib on 127.0.0.1 only, every request handed to the
// ViewService. Requests the library refuses itself (malformed, oversized) get its 4xx status with
// a message of ours.
#pragma once

#include <memory>

#include "view_service.h"

namespace fxhost {

class ViewServer {
 public:
  explicit ViewServer(ViewService& service);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) and returns the port. Throws HostError.
  int bind(int port);
  // Answers requests until stop(); returns false when listening failed.
  bool run();
  // From any thread, at any time: a stop before run() makes run() return at once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fxhost
