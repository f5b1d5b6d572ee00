// The browser view's server on a real loopback socket: what the HTTP library refuses before the
// view sees it, and fxhost view as a program, stopped by Ctrl-C and SIGTERM.
#include "view_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "run_program.h"
#include "scratch_folder.h"

namespace fxhost {
namespace {

using crop::test_support::ScratchFolder;

// Whether `answer` holds a whole response: its head and as many body bytes as it announces.
bool complete(const std::string& answer) {
  // The blank line that ends the head; until it has arrived, nothing can be said about the body.
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const size_t length = answer.find("Content-Length: ");
  // A length found beyond the head is body text, not a header. Without an announced length, the
  // response counts as complete once its head is there.
  if (length == std::string::npos || length > end) return true;
  // 4 skips the blank line's bytes and 16 the header name with its colon and space. With the head
  // ending at 100 and a length of 25, at least 129 bytes are needed. stoul stops at the carriage
  // return.
  return answer.size() >= end + 4 + std::stoul(answer.substr(length + 16));
}

// Sends the bytes, then reads one response (or until the server closes, or 10 s pass).
std::string talk(int port, const std::string& bytes) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    // An empty answer makes statusOf return -1, so a failed connection shows up as a wrong status
    // in the caller.
    return "";
  }
  // With this set, recv gives up with -1 on a silent server, which ends the read loop instead of
  // hanging the test.
  const timeval timeout{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take just part of the bytes, hence the offset. MSG_NOSIGNAL turns a write to a
    // closed connection into an error; the default SIGPIPE would end the whole test program.
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before taking everything
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buffer[4096];
  // Completeness is tested before recv, so a connection the server keeps open does not cost a wait
  // for the timeout. A result of 0 means the server closed, a negative one an error or timeout.
  for (ssize_t n; !complete(answer) && (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  ::close(socket);
  return answer;
}

int statusOf(const std::string& answer) {
  // rfind with position 0 tests the prefix alone. The prefix is 9 characters long, so the three
  // status digits start at index 9.
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return -1;
  return std::stoi(answer.substr(9, 3));
}

std::string bodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

ViewSetup smallView() {
  ViewSetup view;
  view.scene.module = CROP_MODULE_PATH;
  view.scene.picture = RgbaImage::blank(64, 32);
  return view;
}

// Runs a server on a thread of its own for the length of one test, while the test talks to it as a
// client from the main thread.
class ViewServerTest : public ::testing::Test {
 protected:
  ViewServerTest() : service_(smallView(), problems_), server_(service_) {
    // Port 0 lets the system choose a free one, so tests can run side by side. Binding happens
    // before the thread starts, so port_ is final before anyone reads it.
    port_ = server_.bind(0);
    thread_ = std::thread([this] { server_.run(); });
  }
  ~ViewServerTest() override {
    // run() has to be told to end first, or join would wait forever. The join in turn must come
    // before the members go, as the thread uses server_.
    server_.stop();
    thread_.join();
  }

  std::string get(const std::string& path, const std::string& host) {
    // Connection: close tells the server not to keep the connection for another request.
    return talk(port_,
                "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The order of these members matters: the service is built on problems_ and the server on
  // service_, and they are destroyed in reverse.
  std::ostringstream problems_;
  ViewService service_;
  ViewServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ViewServerTest, RefusesWhatIsNotARequestForItAndGoesOn) {
  const std::string longPath = "/" + std::string(9000, 'a');
  // The head is left open, without its blank line, so that each case can add its own length or
  // transfer header.
  const std::string postHead = "POST /api/event HTTP/1.1\r\nHost: " + host() +
                               "\r\nContent-Type: application/json\r\nConnection: close\r\n";
  // Each case has the raw bytes, the status and a fragment of the message. The chunk size 10000 is
  // hexadecimal, so it announces the 65536 spaces that follow it.
  const struct {
    const char* name;
    std::string bytes;
    int status;
    const char* message;
  } kCases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", 400, "malformed request"},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400, "malformed"},
      {"address too long", "GET " + longPath + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 414,
       "too long"},
      {"body too large", postHead + "Content-Length: 1000000\r\n\r\n{}", 413, "too large"},
      {"chunked body too large",
       postHead + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(65536, ' ') +
           "\r\n0\r\n\r\n",
       413, "large"},
      {"another host",
       "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n",
       403, "is not this view's address"},
      {"unknown route",
       "GET /api/files HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n", 404,
       "no such page"},
  };
  for (const auto& c : kCases) {
    // A new connection for each case keeps one refusal from affecting the next.
    const std::string answer = talk(port_, c.bytes);
    EXPECT_EQ(statusOf(answer), c.status) << c.name << ": " << answer.substr(0, 200);
    // The message is searched in the body alone; a match in the headers would not count.
    EXPECT_NE(bodyOf(answer).find(c.message), std::string::npos)
        << c.name << ": " << answer.substr(0, 400);
  }
  const std::string page = get("/", host());
  EXPECT_EQ(statusOf(page), 200);
  EXPECT_NE(page.find("<!doctype html>"), std::string::npos);
  EXPECT_EQ(statusOf(get("/api/state", "localhost:" + std::to_string(port_))), 200);
}

// Opens a connection to the view, or -1.
int connectTo(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return socket;
}

// Sends the head, then `piece` again and again until the server answers or `most` bytes are
// sent. The answer's status, and how much was sent before it came.
std::pair<int, size_t> sendUntilAnswered(int port, const std::string& head,
                                         const std::string& piece, size_t most) {
  const int socket = connectTo(port);
  if (socket < 0) return {-1, 0};
  // What counts is what reached the server; a small send buffer keeps the bytes our own kernel
  // took and had not delivered out of the count (it grows to megabytes on a busy machine).
  const int sendBuffer = 64 * 1024;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  size_t sent = 0;
  std::string answer;
  // Reports whether the socket had something to read within the wait. A close or an error by the
  // server also counts, although only received data is added to the answer.
  const auto answered = [&](int waitMilliseconds) {
    pollfd poll{socket, POLLIN, 0};
    if (::poll(&poll, 1, waitMilliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    return true;
  };
  // If even the head cannot be sent, the loop is skipped and the function goes straight to looking
  // for an answer. The head's bytes are not part of the count.
  bool done = ::send(socket, head.data(), head.size(), MSG_NOSIGNAL) < 0;
  while (!done && sent < most) {
    // A wait of 0 looks without blocking, so an early refusal is noticed before the next piece is
    // sent.
    if (answered(0)) break;
    const ssize_t n = ::send(socket, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // The sending may have stopped before the status line was complete, so up to 50 waits of 100 ms,
  // about 5 s, collect the rest. If everything was sent and a wait brings nothing, it gives up
  // earlier.
  for (int i = 0; i < 50 && answer.find("\r\n") == std::string::npos; ++i) {
    if (!answered(100) && sent >= most) break;
  }
  ::close(socket);
  return {statusOf(answer), sent};
}

// Limits hold while the request arrives: the answer comes long before the client is done.
TEST_F(ViewServerTest, RefusesOversizedAndForeignRequestsBeforeReadingThem) {
  // There is no Host line here, so that each case can claim to be addressed to this view or to
  // another.
  const std::string post = "POST /api/event HTTP/1.1\r\nContent-Type: application/json\r\n";
  const std::string ours = "Host: " + host() + "\r\n";
  const size_t gigabyte = size_t{1} << 30;
  // The piece is repeated without end: the chunked cases never send the closing zero chunk, and
  // the header case never sends the blank line. A server that waited for the end of the request
  // would never answer.
  const struct {
    const char* name;
    std::string head;
    std::string piece;
    int status;
  } kCases[] = {
      {"chunked body of a gigabyte", post + ours + "Transfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + std::string(65536, ' ') + "\r\n", 413},
      {"announced gigabyte",
       post + ours + "Content-Length: " + std::to_string(gigabyte) + "\r\n\r\n",
       std::string(65536, ' '), 413},
      {"foreign host with a body",
       post + "Host: attacker.example\r\nContent-Length: " + std::to_string(gigabyte) + "\r\n\r\n",
       std::string(65536, ' '), 403},
      {"foreign origin with a chunked body",
       post + ours + "Origin: http://attacker.example\r\nTransfer-Encoding: chunked\r\n\r\n",
       "10000\r\n" + std::string(65536, ' ') + "\r\n", 403},
      {"endless header lines", "GET /api/state HTTP/1.1\r\n" + ours,
       "X-Filler: " + std::string(1000, 'x') + "\r\n", 431},
  };
  for (const auto& c : kCases) {
    const auto [status, sent] = sendUntilAnswered(port_, c.head, c.piece, gigabyte);
    EXPECT_EQ(status, c.status) << c.name;
    // 4 MiB out of a possible 1024 leaves room for data in flight in socket buffers, yet is far
    // below what reading the request through would take.
    EXPECT_LT(sent, size_t{4} << 20) << c.name;
  }
  EXPECT_EQ(statusOf(get("/api/state", host())), 200);
}

// Clients that send a byte now and then hold no worker the page needs, and do not delay a stop.
TEST(ViewServerSlowClientTest, SlowClientsNeitherStarveThePageNorDelayAStop) {
  // The test builds its own server instead of using the fixture because it has to time the stop
  // itself.
  std::ostringstream problems;
  ViewService service(smallView(), problems);
  ViewServer server(service);
  const int port = server.bind(0);
  std::thread runner([&server] { server.run(); });
  std::vector<int> slow;
  // 80 connections each begin a request with a single "G" and then never finish it.
  for (int i = 0; i < 80; ++i) {
    const int socket = connectTo(port);
    ASSERT_GE(socket, 0);
    ::send(socket, "G", 1, MSG_NOSIGNAL);
    slow.push_back(socket);
  }
  // Written by this thread and read by the other, hence atomic.
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      // One more byte every half second keeps these clients from looking idle, so a timeout that
      // restarts with each byte would not get rid of them.
      for (int socket : slow) ::send(socket, "E", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n\r\n";
  // Ordinary requests must get through while all the slow connections are open.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(statusOf(talk(port, head)), 200) << "request " << i;

  const auto before = std::chrono::steady_clock::now();
  // The slow clients are still sending at this point. done is set only after the timing, so the
  // stop cannot profit from their falling silent.
  server.stop();
  runner.join();
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::seconds(2));
  done = true;
  // The sockets are closed after this join, since the sending thread would otherwise write to
  // closed descriptors, whose numbers may already be in use again.
  trickle.join();
  for (int socket : slow) ::close(socket);
}

// Kept-alive requests are answered at once, not after the client's delayed acknowledgement.
TEST_F(ViewServerTest, AnswersKeptAliveRequestsWithoutWaitingForAcknowledgements) {
  const int socket = connectTo(port_);
  ASSERT_GE(socket, 0);
  // Without Connection: close, HTTP/1.1 keeps the connection open, so all 20 requests travel over
  // this one socket.
  const std::string head = "GET /api/state HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  constexpr int kRequests = 20;
  // Starting from the largest duration lets the first measurement replace it.
  auto fastest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < kRequests; ++i) {
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(::send(socket, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    std::string answer;
    char buffer[4096];
    // The server does not close after an answer here, so the end of a response can be told only
    // from its announced length.
    for (ssize_t n; !complete(answer) && (n = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(statusOf(answer), 200) << "request " << i;
    fastest = std::min(fastest, std::chrono::steady_clock::now() - before);
  }
  // An answer in two writes held back by Nagle waits for the 40 ms delayed acknowledgement, every
  // one of them: the fastest of 20 tells, however busy the machine is.
  EXPECT_LT(fastest, std::chrono::milliseconds(30));
  ::close(socket);
}

// A stop can come at any moment, also before the listening loop runs (Ctrl-C at once).
TEST(ViewServerStopTest, AStopAtAnyMomentEndsTheServer) {
  std::ostringstream problems;
  ViewService service(smallView(), problems);
  // -1 stops the server before run() is called; 0, 100 and 2000 microseconds aim at the moments
  // around and after the start of the loop.
  for (int delayMicroseconds : {-1, 0, 100, 2000}) {
    // Each delay gets a new server, while the service is shared by all of them.
    ViewServer server(service);
    server.bind(0);
    if (delayMicroseconds < 0) server.stop();
    std::thread runner([&server] { EXPECT_TRUE(server.run()); });
    if (delayMicroseconds >= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
      server.stop();
    }
    // A stop that got lost would leave this join waiting, so the test would hang and not pass by
    // mistake.
    runner.join();
  }
}

// What cannot start a view is one line on stderr and a failing exit, before anything listens.
TEST(ViewProgramInputTest, RefusesWhatCannotStartAView) {
  // A port of its own, held for the case that needs one in use.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the system picks the port, and getsockname below reads back which one.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening, and not just being bound, makes the port one that another program cannot listen on.
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  // The port is stored in network byte order and must be converted before it is printed.
  const std::string busyPort = std::to_string(ntohs(address.sin_port));

  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } kCases[] = {
      {"port out of range", {"--port", "70000"}, "--port"},
      {"port in use", {"--port", busyPort}, "cannot listen on 127.0.0.1:"},
      {"missing picture", {"-i", "/nonexistent/photo.png"}, "/nonexistent/photo.png"},
      {"value out of range", {"--set", "Left=500"}, "outside the valid range"},
      {"unknown parameter", {"--set", "Width=5"}, "declares no parameter"},
      {"zoom zero", {"--view-zoom", "0"}, "--view-zoom"},
      {"bad window", {"--window", "0x0"}, "--window"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> argv = {FXHOST_PATH, "view", CROP_MODULE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    crop::test_support::RunOptions options;
    options.stdinFromNull = true;
    const crop::test_support::RunResult result = crop::test_support::runProgram(argv, options);
    EXPECT_NE(result.exitCode, 0) << c.name;
    EXPECT_FALSE(result.killed()) << c.name;
    // Exactly one newline: a usage text or a second message after the first would fail.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
    // Nothing on stdout also means that no address was announced before the refusal.
    EXPECT_EQ(result.out, "") << c.name;
  }
  ::close(holder);
}

// One fxhost view program, started on a free port, killed if a test leaves it running.
class ViewProgram {
 public:
  explicit ViewProgram(const char* module) : folder_("view") {
    out_ = folder_.file("stdout");
    err_ = folder_.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files are used because they need no reader: a child writing to a full pipe would block until
    // the test emptied it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    std::vector<std::string> args = {FXHOST_PATH, "view", module, "--port", "0"};
    // The pointers refer into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number and may leave the pid undefined, so a failure is
    // recorded as 0, which the wait loop and the destructor check.
    if (posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ) != 0) child_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // It prints the address once it listens.
    for (int i = 0; i < 300 && child_ != 0 && port_ == 0; ++i) {
      // The file is read again every 50 ms, up to 300 times, so about 15 s. If no address appears,
      // port_ stays 0 and the tests report what stderr holds.
      const std::string text = crop::test_support::fileText(out_);
      const size_t at = text.find("http://127.0.0.1:");
      // The prefix is 17 characters long. Requiring the slash after the number avoids reading a
      // port that is only half written, such as 81 out of 8123.
      if (at != std::string::npos && text.find('/', at + 17) != std::string::npos) {
        port_ = std::stoi(text.substr(at + 17));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ~ViewProgram() {
    // Once waitForEnd has collected the process, its pid may belong to another one, so it must not
    // be signalled again.
    if (child_ != 0 && !ended_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  pid_t pid() const { return child_; }
  std::string err() const { return crop::test_support::fileText(err_); }
  std::string request(const std::string& head, const std::string& body = "") const {
    // The length is sent even for an empty body, as 0, so the server knows that nothing more
    // follows.
    return talk(port_, head + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }
  // The wait status once it ends within 10 s, else nothing.
  std::optional<int> waitForEnd() {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      // With WNOHANG the call returns 0 while the child runs and its pid once it has ended. 200
      // rounds of 50 ms give the 10 s.
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        ended_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

 private:
  // The output files lie in this folder. Members are destroyed after the destructor's body, so the
  // child has been killed and collected before the folder goes.
  ScratchFolder folder_;
  std::string out_;
  std::string err_;
  pid_t child_ = 0;
  int port_ = 0;
  bool ended_ = false;
};

// The parameter is the number of the signal to send.
class ViewProgramTest : public ::testing::TestWithParam<int> {};

TEST_P(ViewProgramTest, StopsCleanlyOnASignal) {
  ViewProgram view(CROP_MODULE_PATH);
  // A port other than 0 means the program has announced its address, so the signal reaches a
  // running view and not one still starting.
  ASSERT_NE(view.port(), 0) << view.err();
  EXPECT_EQ(statusOf(view.request("GET /api/state")), 200);
  ASSERT_EQ(::kill(view.pid(), GetParam()), 0);
  const std::optional<int> status = view.waitForEnd();
  ASSERT_TRUE(status) << "fxhost view did not stop within 10 s";
  // The program must catch the signal and exit by itself; the default action would end it with a
  // signal status.
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // The exact text, so any other complaint during shutdown fails the test.
  EXPECT_EQ(view.err(), "fxhost view: stopped by a signal\n");
}

TEST(ViewProgramCrashTest, AModuleThatCrashesIsToldOnStderr) {
  ViewProgram view(CRASHING_MODULE_PATH);
  ASSERT_NE(view.port(), 0) << view.err();
  // The click crashes the module: no answer comes.
  EXPECT_EQ(view.request("POST /api/event", R"({"kind":"press","x":1,"y":1})"), "");
  const std::optional<int> status = view.waitForEnd();
  ASSERT_TRUE(status) << "fxhost view did not end within 10 s";
  // Death by a signal and an exit with a failing code are both accepted; only a successful exit is
  // wrong.
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_NE(view.err().find("fxhost view: fatal signal in the module or the host"),
            std::string::npos)
      << view.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, ViewProgramTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& test) {
                           // Gives the two runs readable names in place of a running index.
                           return test.param == SIGINT ? "Ctrl_C" : "SIGTERM";
                         });

}  // namespace
}  // namespace fxhost
