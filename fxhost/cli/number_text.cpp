/*
 * Turns typed text into numbers and refuses text that is not a number as a whole. The two readers
 * return false on bad text; the two option parsers call them, check the range and throw UsageError
 * through refuse().
 */
#include "number_text.h"

#include <charconv>
#include <cmath>

namespace fxhost::cli {

namespace {

[[noreturn]] void refuse(std::string_view option, std::string_view text, std::string_view want) {
  std::string message(option);
  message.append(": '").append(text).append("' is not ").append(want);
  throw UsageError(message);
}

}  // namespace

bool readNumber(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars takes neither a second sign nor "inf" written out as a number should not be.
  if (text.empty() || text.front() == '+' || text.front() == 'i' || text.front() == 'n' ||
      text.front() == 'I' || text.front() == 'N') {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Leftover text is a failure, so "5px" is refused, though value may already hold the 5; use
  // value only after true.
  return error == std::errc() && stop == end && std::isfinite(value);
}

bool readWholeNumber(std::string_view text, int64_t& value) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const char* end = digits.data() + digits.size();
  if (!digits.empty() && digits.front() != '+') {
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error == std::errc() && stop == end) return true;
  }
  // "1e3": whole, and exactly so, only within the 53 bits a double holds.
  double number = 0;
  // "1e3" gives 1000 and "2.5" fails the floor test. "1e16" is above 2^53 and refused, while the
  // same number in plain digits was already taken by the integer path above.
  if (!readNumber(text, number) || number != std::floor(number) || std::fabs(number) > 0x1p53) {
    return false;
  }
  value = static_cast<int64_t>(number);
  return true;
}

int64_t parseWholeOption(std::string_view option, std::string_view text, int64_t min, int64_t max,
                         std::string_view want) {
  int64_t value = 0;
  if (!readWholeNumber(text, value) || value < min || value > max) refuse(option, text, want);
  return value;
}

double parsePositiveOption(std::string_view option, std::string_view text, std::string_view want) {
  double value = 0;
  // Zero is refused along with negative numbers.
  if (!readNumber(text, value) || !(value > 0)) refuse(option, text, want);
  return value;
}

}  // namespace fxhost::cli
