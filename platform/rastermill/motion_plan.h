// What both RM_Motion kernels share: the call's geometry once resolved, the tap computation per
// column and per row, row addresses, and the one per-call allocation. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "simd/cpu_features.h"

namespace rastermill::detail {

inline constexpr int kChannels = 4;

// The rows a field mode touches: top-down frame row of field row j is phase + step * j.
struct FieldRows {
  int32_t phase;
  int32_t step;
  int32_t count;
};

struct MotionPlan {
  const uint8_t* srcBase;  // library row 0, the picture's bottom row
  ptrdiff_t srcRowBytes;
  int32_t srcWidth;
  int32_t srcHeight;  // frame rows
  uint8_t* dstBase;
  ptrdiff_t dstRowBytes;
  int32_t dstWidth;
  int32_t dstHeight;
  FieldRows srcRows;
  FieldRows dstRows;
  uint32_t transparentWord;  // the transparent black pixel as stored (memory order)
  double scaleX, scaleY;
  double radiusX, radiusY;  // radiusY in field rows: both images step alike
  int32_t tapsX, tapsY;
  // Source position = srcOffset + (destination position - dstOffset) / scale, measured from
  // the left and (for y) from the top, in pixels and frame rows.
  double srcOffsetX, dstOffsetX, srcOffsetY, dstOffsetY;
  bool streamRows;  // destination rows take streaming stores, where a kernel has them
};

// Fixed-point taps of destination column x (tapsX weights); returns the first source column.
int32_t columnTaps(const MotionPlan& plan, int32_t x, uint16_t* weights);

// Fixed-point taps of destination field row i (tapsY weights); returns the first field row.
int32_t rowTaps(const MotionPlan& plan, int32_t i, uint16_t* weights);

// A fixed-point weight as applied: exact in a float.
inline float weightValue(uint16_t q) { return static_cast<float>(q) * (1.0f / 32768.0f); }

inline const uint8_t* sourceFieldRow(const MotionPlan& plan, int32_t fieldRow) {
  const int32_t row = plan.srcRows.phase + plan.srcRows.step * fieldRow;
  return plan.srcBase + static_cast<ptrdiff_t>(plan.srcHeight - 1 - row) * plan.srcRowBytes;
}

inline uint8_t* destinationFieldRow(const MotionPlan& plan, int32_t fieldRow) {
  const int32_t row = plan.dstRows.phase + plan.dstRows.step * fieldRow;
  return plan.dstBase + static_cast<ptrdiff_t>(plan.dstHeight - 1 - row) * plan.dstRowBytes;
}

// The opaque two-tap path: integer arithmetic on colour bytes, used for destination rows when
// both filters have two taps (magnification) and every source row with weight is opaque over
// the span of columns the call reads. Weights are 14-bit (kHalfOne = 2^14); a filtered row
// value has 7 fraction bits and fits a signed 16-bit lane; the vertical products round like a
// rounding high multiply (x * w + 2^14) >> 15 and leave 6 fraction bits.
inline constexpr int32_t kHalfOne = 1 << 14;

// The 14-bit pair of a two-tap 15-bit pair (q0 + q1 == 2^15): the second halved rounding up,
// the first the rest, so that they sum to exactly 2^14 and a whole-pixel tap stays whole.
inline int32_t secondHalfWeight(uint16_t q1) { return (q1 + 1) >> 1; }

// One horizontal value: (b0 * c0 + b1 * c1 + 2^6) >> 7 (0 .. 32640).
inline int32_t filteredByte(int32_t b0, int32_t c0, int32_t b1, int32_t c1) {
  return (b0 * c0 + b1 * c1 + 64) >> 7;
}

// The rounding high multiply of two non-negative 16-bit values.
inline int32_t mulhrs(int32_t a, int32_t b) { return (a * b + (1 << 14)) >> 15; }

// The colour byte of two filtered values h0, h1 with vertical 14-bit weights v0, v1 (0 .. 255).
inline int32_t opaqueColour(int32_t h0, int32_t v0, int32_t h1, int32_t v1) {
  return (mulhrs(h0, v0) + mulhrs(h1, v1) + 32) >> 6;
}

// The opaque path of other scales (minification, or one direction magnifying): destination rows
// where not both filters have two taps, neither has more than kMaxIntegerTaps, and every source
// row with weight is opaque over the span. Integer arithmetic on the colour bytes with 14-bit
// weights; horizontally h = (sum b * c + 2^6) >> 7 (7 fraction bits, 0 .. 32640), vertically
// exact 32-bit sums V = sum v * h (at most 2^14 * 32640 < 2^31) rounded once:
// colour = (V + 2^20) >> 21. The tap limit bounds the weight quantisation error (SAMPLING.md).
inline constexpr int32_t kMaxIntegerTaps = 16;

inline bool integerPathFits(int32_t tapsX, int32_t tapsY) {
  return !(tapsX == 2 && tapsY == 2) && tapsX <= kMaxIntegerTaps && tapsY <= kMaxIntegerTaps;
}

// The 14-bit weights of a tap list of 15-bit weights q (summing to 2^15): the differences of the
// halved prefix sums rounded up, b[t] = ceil(Q[t] / 2) - ceil(Q[t - 1] / 2). They sum to exactly
// 2^14, none is negative (the prefix sums grow), a zero weight stays zero, a whole tap stays
// whole, and each lies within half a step of q / 2.
inline void halfWeights(const uint16_t* q, int32_t taps, int32_t* b) {
  int32_t prefix = 0;
  int32_t previous = 0;
  for (int32_t t = 0; t < taps; ++t) {
    prefix += q[t];
    const int32_t half = (prefix + 1) >> 1;
    b[t] = half - previous;
    previous = half;
  }
}

// The colour byte of an exact vertical sum (0 .. 255).
inline int32_t colourOfSum(int32_t sum) { return (sum + (1 << 20)) >> 21; }

// Whether every alpha of count pixels is 255.
inline bool allOpaque(const uint8_t* pixels, int32_t count) {
  uint8_t all = 0xFF;
  for (int32_t i = 0; i < count; ++i) all &= pixels[static_cast<ptrdiff_t>(i) * kChannels + 3];
  return all == 0xFF;
}

// The per-call scratch memory: sized first, then taken in one allocation and carved into
// 64-byte aligned arrays (so that no array shares a cache line, and vectors load aligned).
class Scratch {
 public:
  template <typename T>
  size_t reserve(size_t count) {
    const size_t offset = (bytes_ + 63) & ~size_t{63};
    // Sizes come from int32 widths times small factors: far from wrapping in 64 bits; a size
    // beyond any memory makes the allocation below throw.
    bytes_ = offset + count * sizeof(T);
    return offset;
  }
  void allocate() {
    memory_.reset(static_cast<std::byte*>(::operator new (bytes_, std::align_val_t{64})));
  }
  template <typename T>
  T* at(size_t offset) const {
    return reinterpret_cast<T*>(memory_.get() + offset);
  }

 private:
  struct Free {
    void operator()(std::byte* p) const { ::operator delete (p, std::align_val_t{64}); }
  };
  size_t bytes_ = 0;
  std::unique_ptr<std::byte, Free> memory_;
};

// The kernels: same arithmetic, same bytes. Both allocate before the first destination write
// and throw std::bad_alloc when that fails.
void motionReference(const MotionPlan& plan);
#if defined(RASTERMILL_X86)
void motionAvx2(const MotionPlan& plan);
#endif

}  // namespace rastermill::detail
