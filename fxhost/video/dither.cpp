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

// floor(v × 255 / 65535 + (2b + 1) / 128): the threshold's mean is a half, so the average of a
// patch is the deep value itself. At most 255 × 128 × 65535 + 127 × 65535 < 2^32.
uint8_t dithered(uint32_t v, uint32_t b) {
  return static_cast<uint8_t>((v * 255 * 128 + (2 * b + 1) * kFull) / (kFull * 128));
}

}  // namespace

void ditherTo8Bits(const uint16_t* in, ptrdiff_t inRowSamples, uint8_t* out, ptrdiff_t outRowBytes,
                   int32_t width, int32_t height, int alpha) {
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* source = in + y * inRowSamples;
    uint8_t* target = out + y * outRowBytes;
    const uint8_t* thresholds = kBayer[y & 7];
    for (int32_t x = 0; x < width; ++x, source += 4, target += 4) {
      const uint32_t b = thresholds[x & 7];
      for (int c = 0; c < 4; ++c) {
        target[c] = c == alpha ? rounded(source[c]) : dithered(source[c], b);
      }
    }
  }
}

void roundTo8Bits(const uint16_t* in, ptrdiff_t inRowSamples, uint8_t* out, ptrdiff_t outRowBytes,
                  int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* source = in + y * inRowSamples;
    uint8_t* target = out + y * outRowBytes;
    for (int32_t x = 0; x < width * 4; ++x) target[x] = rounded(source[x]);
  }
}

}  // namespace fxhost
