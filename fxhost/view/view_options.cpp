/*
 * Turns command-line texts into sizes, zooms, offsets and window points. The parsers split a pair
 * at its separator, read each half with a strict number reader, check the range, and end in
 * refuse(), which throws, when a step fails. A drag is cut into pieces that go through the
 * single-point parser.
 */
#include "view_options.h"

#include <charconv>
#include <cmath>
#include <string>

#include "host_error.h"

namespace fxhost {

namespace {

[[noreturn]] void refuse(std::string_view option, std::string_view text, std::string_view want) {
  std::string message(option);
  message.append(": '").append(text).append("' is not ").append(want);
  throw HostError(message);
}

// std::from_chars takes no leading plus, so it is removed first. The whole text must be used up:
// "12px" stops at the p and is refused.
bool readInt(std::string_view text, int64_t* value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && ptr == end;
}

// The fixed format leaves exponents unread, so "1e3" stops at the e and is refused. from_chars
// does accept "inf" and "nan", which is why the value is tested for being finite.
bool readNumber(std::string_view text, double* value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, *value, std::chars_format::fixed);
  return !text.empty() && error == std::errc() && ptr == end && std::isfinite(*value);
}

// Splits "A<separator>B" at the only separator.
bool splitPair(std::string_view text, char separator, std::string_view* a, std::string_view* b) {
  const size_t at = text.find(separator);
  // A second separator is refused here, as in "1x2x3". An empty half, as in "5x", passes and is
  // left for the number readers to refuse.
  if (at == std::string_view::npos || text.find(separator, at + 1) != std::string_view::npos) {
    return false;
  }
  *a = text.substr(0, at);
  *b = text.substr(at + 1);
  return true;
}

}  // namespace

WindowSize parseSizeText(std::string_view option, std::string_view text) {
  constexpr const char* kWant = "WIDTHxHEIGHT in whole pixels, 1 to 32767 each";
  std::string_view a;
  std::string_view b;
  int64_t width = 0;
  int64_t height = 0;
  // The halves are read as 64-bit values so that 70000 is still 70000 when compared with 32767;
  // narrowing to 32 bits comes after the check.
  if (!splitPair(text, 'x', &a, &b) || !readInt(a, &width) || !readInt(b, &height) || width < 1 ||
      height < 1 || width > 32767 || height > 32767) {
    refuse(option, text, kWant);
  }
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

double parseZoomText(std::string_view option, std::string_view text) {
  double zoom = 0.0;
  if (!readNumber(text, &zoom) || !(zoom > 0.0)) {
    refuse(option, text, "a number above 0");
  }
  return zoom;
}

ViewPoint parseOffsetText(std::string_view option, std::string_view text) {
  std::string_view a;
  std::string_view b;
  ViewPoint point;
  if (!splitPair(text, ',', &a, &b) || !readNumber(a, &point.x) || !readNumber(b, &point.y)) {
    refuse(option, text, "X,Y in window pixels");
  }
  return point;
}

IntPoint parseWindowPointText(std::string_view option, std::string_view text) {
  std::string_view a;
  std::string_view b;
  int64_t x = 0;
  int64_t y = 0;
  if (!splitPair(text, ',', &a, &b) || !readInt(a, &x) || !readInt(b, &y) ||
      x < kMinWindowCoordinate || x > kMaxWindowCoordinate || y < kMinWindowCoordinate ||
      y > kMaxWindowCoordinate) {
    refuse(option, text, "X,Y in whole window pixels, -32768 to 32767 each");
  }
  return {static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

// "1,2:3,4" yields the piece "1,2", restarts at index 4, and ends with "3,4" when no colon is
// left. The result holds at least one point, since an empty text is refused.
std::vector<IntPoint> parseDragText(std::string_view option, std::string_view text) {
  std::vector<IntPoint> points;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(':', start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // This also catches a doubled or trailing colon: after "1,2:" the start equals the length,
    // where substr still works and returns an empty piece.
    if (piece.empty()) {
      refuse(option, text, "X0,Y0:X1,Y1[:X2,Y2...] in whole window pixels");
    }
    points.push_back(parseWindowPointText(option, piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return points;
}

}  // namespace fxhost
