// SIGINT, SIGTERM and SIGHUP, for the whole program: the first only raises a flag, which the
// work looks at between frames, bands and before anything is put into place; the work then
// stops, its temporary files go with their owners, and the program ends with 128 + the signal.
// A second signal, for work that does not stop, removes the temporary files still registered
// and ends the program by that signal.
#pragma once

#include <atomic>
#include <string>

#include "host_error.h"

namespace fxhost {

// Thrown by checkInterrupted() once a signal has come.
class Interrupted : public HostError {
 public:
  explicit Interrupted(int signal);
  int signal() const { return signal_; }
  int exitCode() const { return 128 + signal_; }

 private:
  int signal_;
};

// Installs the handlers; safe to call more than once.
void installInterruptHandlers();
// Raised by the first signal; for loops that poll.
const std::atomic<bool>& interruptFlag();
// The signal that came, or 0.
int interruptSignal();
// Throws Interrupted when a signal has come.
void checkInterrupted();
// "SIGINT", "SIGTERM", "SIGHUP".
std::string signalName(int signal);

// A temporary file's name, removed by the second signal if the work has not stopped by then.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(const std::string& path);
  ~TemporaryFileGuard();  // forgets the name (does not remove the file)
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace fxhost
