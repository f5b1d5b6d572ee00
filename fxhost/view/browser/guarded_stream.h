// One connection of the browser view as the HTTP library reads and writes it, with the limits the
// library does not keep while it reads: a request's head and body each have a byte budget and the
// whole request a deadline, enforced byte by byte as they arrive, and a stop ends every wait
// within a tenth of a second.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace fxhost {

class GuardedStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  GuardedStream(int socket, const std::atomic<bool>& stopping);

  // A new request: its head (request line and headers) may take this many bytes, and the whole
  // request must have arrived by the deadline.
  void startRequest(size_t headBytes, Clock::duration readTime);
  // The head is read: the body may take this many bytes more.
  void allowBody(size_t bodyBytes);
  // Waits up to `idle` for the first byte of another request.
  bool waitForRequest(Clock::duration idle);

  // What ended the reading of the request, if anything did.
  bool overran() const { return overran_; }  // more bytes than the budget
  bool inBody() const { return inBody_; }
  bool timedOut() const { return timedOut_; }
  // Reading failed or the response was a refusal: the connection ends after this response.
  void closeAfterResponse() { closing_ = true; }
  bool closing() const { return closing_ || overran_ || timedOut_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

  // Writing may wait this long for the client to take bytes.
  static constexpr std::chrono::seconds kWriteTime{5};

 private:
  // Polls for `events` until the deadline or a stop; true when the socket is ready.
  bool waitFor(short events, Clock::time_point deadline) const;

  int socket_;
  const std::atomic<bool>& stopping_;
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t budget_ = 0;
  Clock::time_point deadline_{};
  bool inBody_ = false;
  bool overran_ = false;
  mutable bool timedOut_ = false;
  bool closing_ = false;
};

}  // namespace fxhost
