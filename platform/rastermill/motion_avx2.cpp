// RM_Motion's AVX2 kernel: the reference kernel's operations, in the same order, on eight pixels
// at a time (sixteen on the opaque two-tap path), so that every byte comes out the same
// (rastermill_motion_kernels_test holds it to that).
//
// This file is its schedule: the columns once per call; per destination row the path it takes
// (the wide opaque path, the two-tap opaque path, or the float path for rows with alpha), which
// source rows that path's ring must filter first, and which source lines to prefetch while the
// row is written. The paths' loops are in motion_avx2_float.cpp, motion_avx2_two_tap.cpp and
// motion_avx2_wide.cpp.
#include "simd/cpu_features.h"

#if defined(RASTERMILL_X86)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "motion_avx2.h"
#include "motion_avx2_float.h"
#include "motion_avx2_two_tap.h"
#include "motion_avx2_wide.h"
#include "motion_plan.h"
#include "rastermill_internal.h"
#include "simd/stores.h"

namespace rastermill::detail {

namespace avx2 {
namespace {

// Whether every alpha of count pixels is 255.
RM_AVX2 bool spanOpaque(const uint8_t* src, int32_t count) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int32_t i = 0;
  // Runs of 32 pixels, so that a row with alpha stops at its first run that is not opaque.
  for (; i + 4 * kLanes <= count; i += 4 * kLanes) {
    const __m256i* at = reinterpret_cast<const __m256i*>(src + static_cast<ptrdiff_t>(i) * 4);
    const __m256i all =
        _mm256_and_si256(_mm256_and_si256(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1)),
                         _mm256_and_si256(_mm256_loadu_si256(at + 2), _mm256_loadu_si256(at + 3)));
    if (!_mm256_testc_si256(all, alphaBits)) return false;
  }
  for (; i + kLanes <= count; i += kLanes) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + static_cast<ptrdiff_t>(i) * 4));
    if (!_mm256_testc_si256(v, alphaBits)) return false;
  }
  return allOpaque(src + static_cast<ptrdiff_t>(i) * 4, count - i);
}

}  // namespace
}  // namespace avx2

RM_AVX2 void motionAvx2(const MotionPlan& plan) {
  using namespace avx2;
  const int32_t dstWidth = plan.dstWidth;
  const int32_t tapsX = plan.tapsX;
  const int32_t tapsY = plan.tapsY;
  // Whole steps of sixteen columns, as the opaque path takes them.
  const size_t width = (static_cast<size_t>(dstWidth) + 15) & ~size_t{15};
  std::array<uint16_t, 2 * static_cast<size_t>(kMaxFilterRadius)> fixed{};

  // The span of source columns that the columns reach (they are monotone).
  const int32_t spanFirst = columnTaps(plan, 0, fixed.data());
  const int32_t spanCount = columnTaps(plan, dstWidth - 1, fixed.data()) + tapsX - spanFirst;
  // A window load reaches seven values past the last tap.
  const size_t spanStride = roundUpToLanes(static_cast<size_t>(spanCount) + kLanes - 1);

  Scratch scratch;
  const size_t startXAt = scratch.reserve<int32_t>(width);
  const size_t weightsXAt = scratch.reserve<float>(width * static_cast<size_t>(tapsX));
  const size_t ringRowAt = scratch.reserve<int32_t>(static_cast<size_t>(tapsY));
  const size_t ringOpaqueAt = scratch.reserve<bool>(static_cast<size_t>(tapsY));
  const size_t rowsAt = scratch.reserve<const float*>(static_cast<size_t>(tapsY));
  const size_t weightsYAt = scratch.reserve<float>(static_cast<size_t>(tapsY));
  // Two taps across take paired planes (premultiplyPairs), other counts float planes.
  const bool pairedColumns = tapsX == 2;
  const size_t planesAt = scratch.reserve<float>(pairedColumns ? 0 : spanStride * kChannels);
  const size_t pairedAt = scratch.reserve<uint32_t>(pairedColumns ? 2 * spanStride : 0);
  const size_t ringAt = scratch.reserve<float>(static_cast<size_t>(tapsY) * kChannels * width);
  const bool twoTaps = tapsX == 2 && tapsY == 2;
  const size_t opaqueSlots = twoTaps ? 2 : 0;
  const size_t weightPairsAt = scratch.reserve<int32_t>(twoTaps ? width : 0);
  const size_t pairsAt = scratch.reserve<int32_t>(twoTaps ? 3 * spanStride : 0);
  const size_t opaqueRingAt = scratch.reserve<int16_t>(opaqueSlots * 3 * width);
  const size_t seenRowAt = scratch.reserve<int32_t>(static_cast<size_t>(tapsY));
  const size_t opaqueRowAt = scratch.reserve<int32_t>(static_cast<size_t>(tapsY));
  // The wide opaque path: its columns' arrays, and a ring of tapsY filtered rows.
  const bool wide = integerPathFits(tapsX, tapsY);
  const WideArrays wideArrays(scratch, wide, width, tapsX, spanCount);
  const size_t wideRingAt =
      scratch.reserve<int16_t>(wide ? static_cast<size_t>(tapsY) * 4 * width : 0);
  scratch.allocate();
  int32_t* halfX = wideArrays.halfWeights(scratch);  // 14-bit weights, tapsX per column
  int16_t* wideRing = scratch.at<int16_t>(wideRingAt);
  int32_t* weightPairs = scratch.at<int32_t>(weightPairsAt);  // b0 | b1 << 16 per column
  int32_t* pairs = scratch.at<int32_t>(pairsAt);
  int16_t* opaqueRing = scratch.at<int16_t>(opaqueRingAt);
  int32_t* seenRow = scratch.at<int32_t>(seenRowAt);      // field row whose opacity a slot has
  int32_t* opaqueRow = scratch.at<int32_t>(opaqueRowAt);  // field row filtered by an opaque path
  int32_t* startX = scratch.at<int32_t>(startXAt);
  float* weightsX = scratch.at<float>(weightsXAt);
  int32_t* ringRow = scratch.at<int32_t>(ringRowAt);  // field row held by each slot
  bool* ringOpaque = scratch.at<bool>(ringOpaqueAt);
  const float** rows = scratch.at<const float*>(rowsAt);
  float* weightsY = scratch.at<float>(weightsYAt);
  float* planes = scratch.at<float>(planesAt);
  uint32_t* paired = scratch.at<uint32_t>(pairedAt);
  float* ring = scratch.at<float>(ringAt);

  for (int32_t x = 0; x < dstWidth; ++x) {
    startX[x] = columnTaps(plan, x, fixed.data()) - spanFirst;
    for (int32_t t = 0; t < tapsX; ++t) {
      weightsX[static_cast<size_t>(t) * width + static_cast<size_t>(x)] = weightValue(fixed[t]);
    }
    if (twoTaps) {
      const int32_t b1 = secondHalfWeight(fixed[1]);
      weightPairs[x] = (kHalfOne - b1) | b1 << 16;
    }
    if (wide) halfWeights(fixed.data(), tapsX, halfX + static_cast<size_t>(x) * tapsX);
  }
  // Padding columns repeat the last start with zero weights; their values are never stored.
  for (size_t x = static_cast<size_t>(dstWidth); x < width; ++x) {
    startX[x] = startX[dstWidth - 1];
    for (int32_t t = 0; t < tapsX; ++t) weightsX[static_cast<size_t>(t) * width + x] = 0.0f;
    if (twoTaps) weightPairs[x] = 0;
    if (wide) std::fill_n(halfX + x * static_cast<size_t>(tapsX), tapsX, 0);
  }
  const WideColumns wideColumns =
      wide ? buildWideColumns(scratch, wideArrays, startX, tapsX, spanCount) : WideColumns{};
  if (twoTaps) {
    for (int k = 0; k < 3; ++k) {
      std::fill(pairs + k * spanStride + spanCount, pairs + (k + 1) * spanStride, 0);
    }
  }
  // The window tails past the span are read but never selected; keep them defined.
  if (pairedColumns) {
    for (int k = 0; k < 2; ++k) {
      std::fill(paired + k * spanStride + spanCount, paired + (k + 1) * spanStride, 0u);
    }
  } else {
    for (int k = 0; k < kChannels; ++k) {
      std::fill(planes + k * spanStride + spanCount, planes + (k + 1) * spanStride, 0.0f);
    }
  }
  for (int32_t t = 0; t < tapsY; ++t) {
    ringRow[t] = -1;
    seenRow[t] = -1;
    opaqueRow[t] = -1;
  }
  const Columns columns{startX, weightsX, width, tapsX};
  const FloatSpan floatSpan{planes, paired, spanStride, spanCount};
  const TwoTapColumns twoTapColumns{startX, weightPairs, width, pairs, spanStride, spanCount};
  const bool stream = plan.streamRows;
  const auto spanOf = [&](int32_t fieldRow) {
    return sourceFieldRow(plan, fieldRow) + static_cast<ptrdiff_t>(spanFirst) * kChannels;
  };
  // Whether the rows of a destination row's taps are opaque where they have weight, each row's
  // opacity found once. Rows past the first one that fails are left to the float path's own.
  const auto opaqueWhereWeighted = [&](int32_t startY) {
    bool opaque = true;
    for (int32_t t = 0; t < tapsY && opaque; ++t) {
      const int32_t fieldRow = startY + t;
      const int32_t slot = fieldRow % tapsY;
      if (seenRow[slot] != fieldRow) {
        ringOpaque[slot] = spanOpaque(spanOf(fieldRow), spanCount);
        seenRow[slot] = fieldRow;
      }
      if (fixed[t] != 0) opaque = opaque && ringOpaque[slot];
    }
    return opaque;
  };

  const size_t spanBytes = static_cast<size_t>(spanCount) * kChannels;
  const bool twoAhead = plan.scaleY < 0.75;
  // The lines of the rows the window reaches next, spread over a destination row written in
  // steps of stepPixels.
  const auto linesPerStep = [&](size_t stepPixels) {
    const size_t steps = std::max<size_t>(1, static_cast<size_t>(dstWidth) / stepPixels);
    return (twoAhead ? 2 : 1) * spanBytes / 64 / steps + 1;
  };
  const size_t wideLines = linesPerStep(kLanes), floatLines = linesPerStep(2 * kLanes);

  for (int32_t i = 0; i < plan.dstRows.count; ++i) {
    const int32_t startY = rowTaps(plan, i, fixed.data());
    uint8_t* dst = destinationFieldRow(plan, i);
    // The rows the window reaches next (two when minifying by two or more).
    const int32_t reach = startY + tapsY;
    const auto prefetchAhead = [&](size_t lines) {
      return Prefetch{reach < plan.srcRows.count ? spanOf(reach) : nullptr,
                      twoAhead && reach + 1 < plan.srcRows.count ? spanOf(reach + 1) : nullptr,
                      spanBytes, lines};
    };
    if ((wide || twoTaps) && opaqueWhereWeighted(startY)) {
      // The opaque paths' ring: the slot of a field row holds its filtered values.
      std::array<const int16_t*, kMaxIntegerTaps> filtered{};
      int16_t* const slots = wide ? wideRing : opaqueRing;
      const size_t slotValues = (wide ? 4 : 3) * width;
      for (int32_t t = 0; t < tapsY; ++t) {
        const int32_t fieldRow = startY + t;
        const int32_t slot = fieldRow % tapsY;
        int16_t* out = slots + static_cast<size_t>(slot) * slotValues;
        if (opaqueRow[slot] != fieldRow) {
          if (wide) {
            filterWideRow(spanOf(fieldRow), wideColumns, out);
          } else {
            filterTwoTapRow(spanOf(fieldRow), twoTapColumns, out);
          }
          opaqueRow[slot] = fieldRow;
        }
        filtered[static_cast<size_t>(t)] = out;
      }
      if (wide) {
        std::array<int32_t, kMaxIntegerTaps> v{};
        halfWeights(fixed.data(), tapsY, v.data());
        writeWideRow(filtered.data(), v.data(), tapsY, dstWidth, dst, stream,
                     prefetchAhead(wideLines));
      } else {
        // One line per step of the next row, unless the ring holds it already.
        const int32_t next = startY + 2;
        const bool ahead = next < plan.srcRows.count && opaqueRow[next % 2] != next;
        const int32_t v1 = secondHalfWeight(fixed[1]);
        writeTwoTapRow(filtered[0], kHalfOne - v1, filtered[1], v1, width, dstWidth, dst, stream,
                       Prefetch{ahead ? spanOf(next) : nullptr, nullptr, ahead ? spanBytes : 0, 1});
      }
      continue;
    }
    bool opaque = true;
    for (int32_t t = 0; t < tapsY; ++t) {
      weightsY[t] = weightValue(fixed[t]);
      const int32_t fieldRow = startY + t;
      const int32_t slot = fieldRow % tapsY;
      float* filtered = ring + static_cast<size_t>(slot) * kChannels * width;
      if (ringRow[slot] != fieldRow) {
        ringOpaque[slot] = filterFloatRow(spanOf(fieldRow), floatSpan, columns, filtered);
        seenRow[slot] = fieldRow;
        ringRow[slot] = fieldRow;
      }
      if (seenRow[slot] != fieldRow) {  // the slot's opacity is another row's
        ringOpaque[slot] = spanOpaque(spanOf(fieldRow), spanCount);
        seenRow[slot] = fieldRow;
      }
      rows[t] = filtered;
      // A row without weight adds nothing to the alpha sum.
      if (fixed[t] != 0) opaque = opaque && ringOpaque[slot];
    }
    writeFloatRow(rows, weightsY, tapsY, width, dstWidth, plan.transparentWord, opaque, dst, stream,
                  prefetchAhead(floatLines));
  }
  if (stream) simd::storeFence();  // streamed lines are visible to other threads on return
}

}  // namespace rastermill::detail

#endif
