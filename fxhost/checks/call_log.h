// Every call the effect makes into the host, in order, so a test can say what the effect really
// did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "session_monitor.h"

namespace fxhost {

struct CallLogEntry {
  int32_t command = kNoCommand;
  std::string function;   // "declarePixelFormat"
  std::string arguments;  // "vuya"; empty when there is nothing worth saying

  // "declarePixelFormat vuya"
  std::string text() const;
};

class CallLog {
 public:
  void add(int32_t command, std::string function, std::string arguments);

  const std::vector<CallLogEntry>& entries() const { return entries_; }

  // Texts of every entry, or of those of the named functions, in order.
  std::vector<std::string> calls() const;
  std::vector<std::string> calls(std::initializer_list<std::string_view> functions) const;

  // The arguments of every call of one function, in order.
  std::vector<std::string> arguments(std::string_view function) const;

  size_t count(std::string_view function) const;

  void clear() { entries_.clear(); }

 private:
  std::vector<CallLogEntry> entries_;
};

}  // namespace fxhost
