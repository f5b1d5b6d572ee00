#include "dither.h"

namespace fxhost {

namespace {

// The classic recursive 8 × 8 ordered-dither matrix: each of 0..63 once.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

constexpr uint32_t kFull = 65535;

// round(v × 255 / 65535)
uint8_t rounded(uint32_t v) { return static_cast<uint8_t>((v * 255 + kFull / 2) / kFull); }

// out = floor((v × 255 × 128 + add) / (65535 × 128)): add (2b + 1) × 65535 is the threshold
// (2b + 1) / 128, whose mean is a half, so a patch averages to the deep value itself; add
// 64 × 65535 is a half: rounding. At most 65535 × 32640 + 127 × 65535 < 2^32.
constexpr uint32_t kScale = 255 * 128;
constexpr uint32_t kDivisor = kFull * 128;

}  // namespace

void ditherTo8Bits(const DeepPlanes& in, uint8_t* out, ptrdiff_t outRowBytes, int32_t width,
                   int32_t height, int alpha) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* target = out + y * outRowBytes;
    for (int c = 0; c < 4; ++c) {
      // The row's thresholds, eight pixels long; the same arithmetic for every sample.
      uint32_t add[8];
      for (int i = 0; i < 8; ++i) {
        add[i] = c == alpha ? 64 * kFull : (2 * uint32_t{kBayer[y & 7][i]} + 1) * kFull;
      }
      const uint16_t* source = in.plane[c] + y * in.rowSamples[c];
      for (int32_t x = 0; x < width; ++x) {
        target[4 * x + c] = static_cast<uint8_t>((source[x] * kScale + add[x & 7]) / kDivisor);
      }
    }
  }
}

void roundTo8Bits(const DeepPlanes& in, uint8_t* out, ptrdiff_t outRowBytes, int32_t width,
                  int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* target = out + y * outRowBytes;
    for (int c = 0; c < 4; ++c) {
      const uint16_t* source = in.plane[c] + y * in.rowSamples[c];
      for (int32_t x = 0; x < width; ++x) target[4 * x + c] = rounded(source[x]);
    }
  }
}

}  // namespace fxhost
