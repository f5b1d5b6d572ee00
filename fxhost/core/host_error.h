// The one error type of fxhost: a message meant for the person running the host, naming the file
// or value at fault.
#pragma once

#include <stdexcept>
#include <string>

namespace fxhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace fxhost
