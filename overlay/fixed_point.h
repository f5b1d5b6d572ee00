// Conversions between whole pixels, percentages and 16.16 values.
//
// Values that do not fit 32 bits saturate instead of wrapping: coordinates beyond +-32767 pixels
// and percentages of 32768 or more can only come from points far outside any view, and a
// saturated value keeps every later step defined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "effect_host.h"

namespace crop {

constexpr int32_t saturateToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Truncates toward zero. NaN gives 0.
inline int32_t truncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  // The bounds are the first doubles whose truncation no longer fits.
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Whole pixels to Fixed; saturates to -32768.0 .. 32767.99998.
constexpr Fixed pixelsToFixed(int32_t pixels) {
  return saturateToInt32(static_cast<int64_t>(pixels) * 65536);
}

// Rounds toward minus infinity: -0.5 becomes -1.
constexpr int32_t fixedToPixels(Fixed value) { return value >> 16; }

constexpr double fixedToDouble(Fixed value) { return static_cast<double>(value) / 65536.0; }

// Nearest, halves away from zero.
inline Fixed percentToFixed(double percent) {
  const double scaled = percent < 0 ? percent * 65536.0 - 0.5 : percent * 65536.0 + 0.5;
  return truncateToInt32(scaled);
}

}  // namespace crop
