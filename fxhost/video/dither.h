// Deep samples (10, 12, 16 bits) made 8-bit for the effect: with an ordered dither, so that a
// smooth gradient stays smooth on average instead of breaking into bands. Deterministic: the
// threshold depends on the pixel's place in the frame only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

// Four planes of 16-bit samples, in the order of the output pixel's bytes (for BGRA: blue,
// green, red, alpha), rows of `rowSamples` uint16 each: the planar layout swscale makes fastest.
// A plane left null is full (65535) everywhere: an opaque source's alpha.
struct DeepPlanes {
  const uint16_t* plane[4] = {};
  ptrdiff_t rowSamples[4] = {};
};

// To four interleaved 8-bit samples a pixel: colour through an 8 × 8 Bayer threshold, the plane
// `alpha` (0..3, or -1 for none) rounded to nearest, so that 0 and full stay exact. The
// thresholds follow the frame's rows: `firstRow` is the frame row of the first row given (a band
// of a frame dithers as that part of the whole frame would).
void ditherTo8Bits(const DeepPlanes& in, uint8_t* out, ptrdiff_t outRowBytes, int32_t width,
                   int32_t height, int alpha, int32_t firstRow = 0);

// The same reduction rounded to nearest everywhere: what dithering is measured against.
void roundTo8Bits(const DeepPlanes& in, uint8_t* out, ptrdiff_t outRowBytes, int32_t width,
                  int32_t height);

}  // namespace fxhost
