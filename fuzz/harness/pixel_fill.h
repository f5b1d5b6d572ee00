// Pixel contents that the fuzzer chooses cheaply: a hashed pattern from a seed, with the alpha
// channel varied, opaque, transparent or constant, so that coverage and alpha rules both get
// exercised without spending input bytes on every pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz_bytes.h"

namespace crop::fuzz {

inline uint32_t mixBits(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7feb352du;
  value ^= value >> 15;
  value *= 0x846ca68bu;
  value ^= value >> 16;
  return value;
}

// width * height packed pixels, chosen by the next bytes of `bytes`.
inline std::vector<uint8_t> chosenPixels(FuzzBytes& bytes, int32_t width, int32_t height) {
  const uint32_t seed = bytes.u32();
  const uint32_t alphaMode = bytes.pick(5);
  const uint8_t constantAlpha = bytes.byte();
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (size_t i = 0; i < pixels.size() / 4; ++i) {
    const uint32_t bits = mixBits(seed ^ mixBits(static_cast<uint32_t>(i)));
    uint8_t* p = &pixels[4 * i];
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
    p[2] = static_cast<uint8_t>(bits >> 16);
    switch (alphaMode) {
      case 0:
        p[3] = static_cast<uint8_t>(bits >> 24);
        break;
      case 1:
        p[3] = 255;
        break;
      case 2:
        p[3] = 0;
        break;
      default:
        p[3] = constantAlpha;
        break;
    }
  }
  return pixels;
}

}  // namespace crop::fuzz
