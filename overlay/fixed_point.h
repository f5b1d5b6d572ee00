// Conversions between whole pixels, percentages and 16.16 values.
//
// Values that do not fit 32 bits saturate instead of wrapping: coordinates beyond +-32767 pixels
// and percentages of 32768 or more can only come from points far outside any view.
#pragma once

#include <cstdint>

#include "effect_host.h"
#include "saturating.h"

namespace crop {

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
