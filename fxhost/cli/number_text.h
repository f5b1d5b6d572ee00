// Numbers as people type them on a command line: "+5", "-5", "0.5", ".5", "1e-3", "2E6". Each
// parser throws UsageError naming the option, the text and what was expected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host_error.h"

namespace fxhost::cli {

// A value the user typed that the command cannot use: the message points at the command's --help.
class UsageError : public HostError {
 public:
  using HostError::HostError;
};

// A finite number.
bool readNumber(std::string_view text, double& value);
// A whole number, in exponent form too ("1e3"), within 64 bits.
bool readWholeNumber(std::string_view text, int64_t& value);

// A whole number in [min, max]; `want` says what it must be ("a zlib level, 0 to 9"), as in
// "--compression: '12' is not a zlib level, 0 to 9".
int64_t parseWholeOption(std::string_view option, std::string_view text, int64_t min, int64_t max,
                         std::string_view want);
// A finite number above 0.
double parsePositiveOption(std::string_view option, std::string_view text, std::string_view want);

// The view's option parsers throw HostError; on the command line that is a usage error.
template <typename Parse>
auto asUsage(Parse parse) -> decltype(parse()) {
  try {
    return parse();
  } catch (const UsageError&) {
    throw;
  } catch (const HostError& error) {
    throw UsageError(error.what());
  }
}

}  // namespace fxhost::cli
