/*
 * Keeps host calls in the order they were added and answers questions about them by scanning the
 * whole list. Function names are compared exactly, so a name never logged gives an empty list or a
 * count of zero.
 */
#include "call_log.h"

#include <algorithm>
#include <utility>

namespace fxhost {

// Without arguments the name stands alone, with no trailing space to upset a comparison of texts.
std::string CallLogEntry::text() const {
  return arguments.empty() ? function : function + " " + arguments;
}

void CallLog::add(int32_t command, std::string function, std::string arguments) {
  entries_.push_back({command, std::move(function), std::move(arguments)});
}

std::vector<std::string> CallLog::calls() const {
  std::vector<std::string> texts;
  texts.reserve(entries_.size());
  for (const auto& entry : entries_) texts.push_back(entry.text());
  return texts;
}

std::vector<std::string> CallLog::calls(std::initializer_list<std::string_view> functions) const {
  std::vector<std::string> texts;
  for (const auto& entry : entries_) {
    // The log's order decides the result, not the order of the names; naming a function twice does
    // not repeat its entries.
    if (std::find(functions.begin(), functions.end(), entry.function) != functions.end()) {
      texts.push_back(entry.text());
    }
  }
  return texts;
}

std::vector<std::string> CallLog::arguments(std::string_view function) const {
  std::vector<std::string> result;
  for (const auto& entry : entries_) {
    if (entry.function == function) result.push_back(entry.arguments);
  }
  return result;
}

size_t CallLog::count(std::string_view function) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [&](const auto& e) { return e.function == function; }));
}

}  // namespace fxhost
