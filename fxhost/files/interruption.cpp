#include "interruption.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace fxhost {

namespace {

// Every frame of a sequence waits under its temporary name until the last is written; names
// beyond these are removed by their owners only.
constexpr int kGuardSlots = 512;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct GuardSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX + 1] = {};
};
// Reached from the signal handler, so they cannot live in an object.
GuardSlot guardSlots[kGuardSlots];
std::atomic<bool> handlersInstalled{false};
std::atomic<bool> interrupted{false};
std::atomic<int> receivedSignal{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void onSignal(int signal) {
  if (!interrupted.exchange(true)) {
    receivedSignal.store(signal);
    return;
  }
  // The second: the work did not stop. Only async-signal-safe calls from here.
  for (GuardSlot& slot : guardSlots) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

Interrupted::Interrupted(int signal)
    : HostError("interrupted by " + signalName(signal) +
                "; nothing written, every output left as it was"),
      signal_(signal) {}

void installInterruptHandlers() {
  if (handlersInstalled.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  // The libraries' reads and writes carry on as if nothing came; the work looks at the flag.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

const std::atomic<bool>& interruptFlag() { return interrupted; }

int interruptSignal() { return interrupted.load() ? receivedSignal.load() : 0; }

void checkInterrupted() {
  if (interrupted.load()) throw Interrupted(receivedSignal.load());
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

TemporaryFileGuard::TemporaryFileGuard(const std::string& path) {
  if (path.size() > PATH_MAX) return;
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (guardSlots[i].used.load() || !guardSlots[i].used.compare_exchange_strong(expected, true))
      continue;
    // The flag is up before the name is complete; an unlink of a half-written name only fails.
    std::memcpy(guardSlots[i].path, path.c_str(), path.size() + 1);
    slot_ = i;
    return;
  }
}

TemporaryFileGuard::~TemporaryFileGuard() {
  if (slot_ >= 0) guardSlots[slot_].used.store(false);
}

}  // namespace fxhost
