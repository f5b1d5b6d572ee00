// Single-precision values for geometry: mostly whole or simply fractional positions near the
// area, sometimes any bit pattern, and the values that break naive arithmetic.
#pragma once

#include <cstdint>
#include <limits>

#include "fuzz_bytes.h"

namespace crop::fuzz {

inline float specialFloat(FuzzBytes& bytes) {
  constexpr float kSpecial[] = {
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::denorm_min(),
      -0.0f,
      2147483648.0f,
      -2147483904.0f,
      16777217.0f,
      0.99999994f,
      1.0e-30f,
  };
  return kSpecial[bytes.pick(sizeof kSpecial / sizeof kSpecial[0])];
}

// A position around an area of up to 64 pixels.
inline float choosePosition(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 1:
    case 2:
      return static_cast<float>(bytes.small(-8, 72)) + static_cast<float>(bytes.pick(8)) / 8.0f;
    case 3:
      return bytes.f32();
    case 4:
      return static_cast<float>(bytes.i32() % 8192) / 64.0f;
    case 5:
      return specialFloat(bytes);
    default:
      return static_cast<float>(bytes.small(-8, 72));
  }
}

// A feather width in pixels, either sign.
inline float chooseWidth(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 1:
    case 2:
      return static_cast<float>(bytes.small(-40, 40));
    case 3:
      return static_cast<float>(bytes.small(-80, 80)) / 4.0f;
    case 4:
      return bytes.f32();
    case 5:
      return specialFloat(bytes);
    case 6:
      return static_cast<float>(bytes.i32() % 1000) / 7.0f;
    default:
      return 0.0f;
  }
}

}  // namespace crop::fuzz
