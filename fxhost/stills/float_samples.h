// A float sample of a picture, 0 to 1, as 8 bits: both codec libraries quantise with it, so that a
// file gives the same bytes whichever reads it.
#pragma once

#include <cstdint>

namespace fxhost {

// Clamped to 0..1, round(v × 255) with halves away from zero: what std::lround gives, without its
// call (the fraction of a float is exact).
inline uint8_t floatTo8Bits(float v) {
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  const float scaled = v * 255.0f;
  const int whole = static_cast<int>(scaled);
  return static_cast<uint8_t>(whole + (scaled - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace fxhost
