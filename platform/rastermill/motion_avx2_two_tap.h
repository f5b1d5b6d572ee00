// The AVX2 resampler's opaque two-tap path (motion_avx2_two_tap.cpp): destination rows of a
// magnification whose source rows are opaque, in integers on the colour bytes (motion_plan.h),
// sixteen pixels per step.
#pragma once

#include "motion_avx2.h"

#if defined(RASTERMILL_X86)

namespace rastermill::detail::avx2 {

struct TwoTapColumns {
  const int32_t* start;        // per column, relative to the span; padded to whole steps
  const int32_t* weightPairs;  // b0 | b1 << 16 per column (14-bit weights)
  size_t width;                // destination width rounded up to whole steps
  int32_t* pairs;              // three planes of pairStride 32-bit pairs: the span's neighbours
  size_t pairStride;
  int32_t count;  // source pixels of the span
};

// Filters an opaque source span across: three planes of c.width 16-bit values (7 fraction bits).
void filterTwoTapRow(const uint8_t* src, const TwoTapColumns& c, int16_t* out);

// One destination row of width pixels from two filtered rows (planes planeStride values apart)
// and their vertical 14-bit weights; alpha 255.
void writeTwoTapRow(const int16_t* row0, int32_t v0, const int16_t* row1, int32_t v1,
                    size_t planeStride, int32_t width, uint8_t* dst, bool stream,
                    const Prefetch& ahead);

}  // namespace rastermill::detail::avx2

#endif
