// The AVX2 resampler's float path (motion_avx2_float.cpp): rows of any alpha, premultiplied into
// planes, filtered across, combined down and un-weighted eight pixels at a time, with the
// reference's operations in its order.
#pragma once

#include "motion_avx2.h"

#if defined(RASTERMILL_X86)

namespace rastermill::detail::avx2 {

struct Columns {
  const int32_t* start;  // per column, relative to the span; padded to whole blocks
  const float* weights;  // tap t of column x at t * width + x
  size_t width;          // destination width rounded up to whole blocks
  int32_t taps;
};

// Where a source span is premultiplied: four planes of floats (any tap count across but two) or
// two planes of 16-bit pairs (two taps), stride values each.
struct FloatSpan {
  float* planes;
  uint32_t* paired;
  size_t stride;
  int32_t count;  // source pixels of the span
};

// Premultiplies a source span and filters it across into four planes of c.width values; returns
// whether every alpha was 255 (the alpha plane is then stored as 255 without filtering).
bool filterFloatRow(const uint8_t* src, const FloatSpan& span, const Columns& c, float* out);

// One destination row of width pixels from taps filtered rows (planes planeStride values apart)
// and their vertical weights; opaque: every row with weight had only alphas of 255.
void writeFloatRow(const float* const* rows, const float* weights, int32_t taps, size_t planeStride,
                   int32_t width, uint32_t transparentWord, bool opaque, uint8_t* dst, bool stream,
                   const Prefetch& ahead);

}  // namespace rastermill::detail::avx2

#endif
