#include "dither.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The dithered level is floor(v × 255 / 65535 + (2b + 1) / 128) for the threshold b (0..63) of
// the pixel's place: (2b + 1) / 128 averages to a half over a patch, so a patch averages to the
// deep value itself; alpha takes a half everywhere, rounding to nearest, so that 0 and full stay
// exact. As 65535 = 255 × 257, v × 255 / 65535 is v / 257: with v = 257 q + r (r in 0..256) the
// level is q, plus one where r / 257 reaches 1 - (2b + 1) / 128, that is where
// 128 r >= 257 (127 - 2b): r reaches the cut ceil(257 (127 - 2b) / 128). For alpha the cut is
// 129 (r / 257 >= 1 / 2).
constexpr uint16_t colourCut(uint32_t b) {
  return static_cast<uint16_t>((257 * (127 - 2 * b) + 127) / 128);
}
constexpr uint16_t kAlphaCut = 129;

// q = v / 257 for every 16-bit v: v × 65281 / 2^24 is v / 257 × (1 + 2^-24), whose fraction
// stays below one (r <= 256 and v < 2^24).
inline uint32_t level(uint32_t v, uint16_t cut) {
  const uint32_t q = (v * 65281) >> 24;
  return q + (v - q * 257 >= cut ? 1 : 0);
}

}  // namespace

void ditherTo8Bits(const DeepPlanes& in, uint8_t* out, ptrdiff_t outRowBytes, int32_t width,
                   int32_t height, int alpha, int32_t firstRow) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* target = out + y * outRowBytes;
    // The row's cuts for each plane, eight pixels long.
    uint16_t cuts[4][8];
    for (int c = 0; c < 4; ++c) {
      for (int i = 0; i < 8; ++i) {
        cuts[c][i] = c == alpha ? kAlphaCut : colourCut(kBayer[(firstRow + y) & 7][i]);
      }
    }
    const uint16_t* source[4];
    for (int c = 0; c < 4; ++c) {
      source[c] = in.plane[c] == nullptr ? nullptr : in.plane[c] + y * in.rowSamples[c];
    }
    int32_t x = 0;
#if defined(__SSE2__)
    // Eight pixels a step, in 16-bit lanes: q from the high half of v × 65281, r = v - 257 q,
    // and the level q + (r > cut - 1).
    __m128i below[4];
    for (int c = 0; c < 4; ++c) {
      below[c] = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cuts[c])),
                               _mm_set1_epi16(1));
    }
    const __m128i inverse = _mm_set1_epi16(static_cast<short>(65281));
    const __m128i divisor = _mm_set1_epi16(257);
    for (; x + 8 <= width; x += 8) {
      __m128i levels[4];
      for (int c = 0; c < 4; ++c) {
        if (source[c] == nullptr) {
          levels[c] = _mm_set1_epi16(255);
          continue;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source[c] + x));
        const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(v, inverse), 8);
        const __m128i r = _mm_sub_epi16(v, _mm_mullo_epi16(q, divisor));
        levels[c] = _mm_sub_epi16(q, _mm_cmpgt_epi16(r, below[c]));
      }
      // Byte 0 and 1 of each pixel in one 16-bit lane, bytes 2 and 3 in another; then the
      // lanes side by side: four pixels a register.
      const __m128i low = _mm_or_si128(levels[0], _mm_slli_epi16(levels[1], 8));
      const __m128i high = _mm_or_si128(levels[2], _mm_slli_epi16(levels[3], 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x), _mm_unpacklo_epi16(low, high));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x + 16),
                       _mm_unpackhi_epi16(low, high));
    }
#endif
    for (; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        target[4 * x + c] =
            source[c] == nullptr ? 255 : static_cast<uint8_t>(level(source[c][x], cuts[c][x & 7]));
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
