// A handler for some signals for the length of a scope; the previous handlers come back after it.
#pragma once

#include <signal.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace fxhost::cli {

class SignalScope {
 public:
  SignalScope(void (*handler)(int), std::initializer_list<int> signals) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals) {
      struct sigaction previous {};
      sigaction(signal, &action, &previous);
      previous_.emplace_back(signal, previous);
    }
  }
  ~SignalScope() {
    for (const auto& [signal, previous] : previous_) sigaction(signal, &previous, nullptr);
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

}  // namespace fxhost::cli
