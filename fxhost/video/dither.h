// Deep samples (10, 12, 16 bits) made 8-bit for the effect: with an ordered dither, so that a
// smooth gradient stays smooth on average instead of breaking into bands. Deterministic: the
// threshold depends on the pixel's place in the frame only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

// Four 16-bit samples a pixel to four 8-bit ones: colour through an 8 × 8 Bayer threshold, the
// sample `alpha` (0..3, or -1 for none) rounded to nearest, so that 0 and full stay exact.
// Rows of `inRowSamples` uint16 and `outRowBytes` bytes.
void ditherTo8Bits(const uint16_t* in, ptrdiff_t inRowSamples, uint8_t* out, ptrdiff_t outRowBytes,
                   int32_t width, int32_t height, int alpha);

// The same reduction rounded to nearest everywhere: what dithering is measured against.
void roundTo8Bits(const uint16_t* in, ptrdiff_t inRowSamples, uint8_t* out, ptrdiff_t outRowBytes,
                  int32_t width, int32_t height);

}  // namespace fxhost
