#include "guarded_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace fxhost {

namespace {

// How often a wait looks at the stop flag.
constexpr int kStopCheckMilliseconds = 100;

void addressText(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

GuardedStream::GuardedStream(int socket, const std::atomic<bool>& stopping)
    : socket_(socket), stopping_(stopping) {}

void GuardedStream::startRequest(size_t headBytes, Clock::duration readTime) {
  budget_ = headBytes;
  deadline_ = Clock::now() + readTime;
  inBody_ = false;
}

void GuardedStream::allowBody(size_t bodyBytes) {
  budget_ = bodyBytes;
  inBody_ = true;
}

bool GuardedStream::waitForRequest(Clock::duration idle) {
  return begin_ < end_ || waitFor(POLLIN, Clock::now() + idle);
}

bool GuardedStream::waitFor(short events, Clock::time_point deadline) const {
  while (!stopping_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd poll{socket_, events, 0};
    const int ready = ::poll(
        &poll, 1, static_cast<int>(std::min<long long>(left.count(), kStopCheckMilliseconds)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

bool GuardedStream::is_readable() const {
  if (begin_ < end_) return true;
  if (waitFor(POLLIN, deadline_)) return true;
  timedOut_ = !stopping_;
  return false;
}

bool GuardedStream::is_writable() const { return waitFor(POLLOUT, Clock::now() + kWriteTime); }

ssize_t GuardedStream::read(char* ptr, size_t size) {
  if (budget_ == 0) {
    overran_ = true;
    return -1;
  }
  if (begin_ == end_) {
    if (!is_readable()) return -1;
    const ssize_t got = ::recv(socket_, buffer_, sizeof buffer_, 0);
    if (got <= 0) return got;
    begin_ = 0;
    end_ = static_cast<size_t>(got);
  }
  const size_t taken = std::min({size, end_ - begin_, budget_});
  std::memcpy(ptr, buffer_ + begin_, taken);
  begin_ += taken;
  budget_ -= taken;
  return static_cast<ssize_t>(taken);
}

ssize_t GuardedStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return ::send(socket_, ptr, size, MSG_NOSIGNAL);
}

void GuardedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    addressText(address, ip, port);
  }
}

void GuardedStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    addressText(address, ip, port);
  }
}

}  // namespace fxhost
