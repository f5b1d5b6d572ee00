// Conversions to 32-bit integers that saturate instead of wrapping or leaving the result
// undefined. Stored values at the ends of the 32-bit range, points far outside any view and a
// hostile host's records reach the module's arithmetic; a saturated value keeps every later step
// defined, and ordinary values never reach the limits.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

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

}  // namespace crop
