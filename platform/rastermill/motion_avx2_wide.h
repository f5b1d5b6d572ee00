// The AVX2 resampler's wide opaque path (motion_avx2_wide.cpp): destination rows of other scales
// than a magnification (up to kMaxIntegerTaps taps each way) whose source rows are opaque, in
// integers on the colour bytes with exact vertical sums (motion_plan.h).
#pragma once

#include "motion_avx2.h"

#if defined(RASTERMILL_X86)

#include "motion_plan.h"

namespace rastermill::detail::avx2 {

// The opaque path of other scales (motion_plan.h). Horizontally, pixels stay interleaved: the
// taps of a column are consecutive source bytes, four pixels to a 128-bit half, and one byte
// shuffle turns them into two vectors of 16-bit tap pairs per channel (b0 b1 g0 g1 r0 r1 a0 a1,
// then taps 2 and 3) for `vpmaddwd` with the column's weight pairs (alpha weighted 0): no
// transposes, no gathers. A vector holds two columns, one per half.
//
// A block of four columns takes two vectors: columns (x, x + 2) and (x + 1, x + 3), so that
// the 16-bit pack of their sums leaves the columns in order; or, where columns step by four
// pixels (quartering), (x, x + 1) and (x + 2, x + 3) and a permute after the pack. In either
// pairing a vector's two columns are often exactly four pixels apart (halving in the first,
// quartering in the second): one whole 256-bit load then takes both.
//
// Neighbouring blocks with the same weights (every inner block of an integer ratio) share one
// copy, so that the weights a row reads stay in the first-level cache.
struct WideColumns {
  const int32_t* offsets;   // per block, the four columns' first taps in lane order, in pixels
  const int32_t* weightOf;  // per block, its weights' index
  const __m256i* weights;   // per index and group of four taps: pairs (0, 1), (2, 3) of A and B
  size_t blocks;
  int32_t groups;    // of four taps
  bool adjacent;     // the pairing (x, x + 1), (x + 2, x + 3)
  size_t firstTail;  // blocks from this one on read the tail copy (their loads pass the span)
  // The tail copy: the span's pixels from tailFrom on, zeros after them.
  uint8_t* tail;
  int32_t tailFrom;
  int32_t spanCount;
  // Blocks uniformFirst .. uniformEnd - 1 read the span (not the tail), take both vectors with
  // whole loads, share one weight index, and start uniformStep pixels after one another, their
  // B vector uniformB pixels after the A vector.
  size_t uniformFirst, uniformEnd;
  int32_t uniformStep, uniformB;
};

// The per-call arrays of the wide path in the call's scratch (none where the path does not apply:
// wide false), reserved before it is allocated. width: the destination's, rounded up to whole
// steps; the span: spanCount source pixels.
struct WideArrays {
  WideArrays(Scratch& scratch, bool wide, size_t width, int32_t tapsX, int32_t spanCount);
  // The 14-bit weights of the columns (halfWeights), tapsX per column: the caller's to fill.
  int32_t* halfWeights(const Scratch& scratch) const;

  size_t blocks;
  int32_t groups;
  size_t tailPixels;
  size_t offsetsAt, weightOfAt, weightsAt, halfXAt, tailAt;
};

// The columns, once the scratch is allocated and the 14-bit weights filled: the pairing whose
// vectors most often take one whole load, the blocks that read the tail, the weight copies
// neighbouring blocks share, and the longest stretch of uniform blocks.
WideColumns buildWideColumns(const Scratch& scratch, const WideArrays& arrays,
                             const int32_t* startX, int32_t tapsX, int32_t spanCount);

// Filters an opaque source span across: four 16-bit values per column (b g r, then 0), 7 fraction
// bits, columns in order.
void filterWideRow(const uint8_t* span, const WideColumns& c, int16_t* out);

// One destination row of width pixels from taps filtered rows and their vertical 14-bit weights
// (halfWeights): exact sums, rounded once; alpha 255.
void writeWideRow(const int16_t* const* rows, const int32_t* weights, int32_t taps, int32_t width,
                  uint8_t* dst, bool stream, const Prefetch& ahead);

}  // namespace rastermill::detail::avx2

#endif
