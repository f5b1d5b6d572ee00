// RM_Motion's AVX2 kernel: the reference kernel's operations, in the same order, on eight
// pixels at a time (sixteen on the opaque integer path), so that every byte comes out the same
// (rastermill_motion_kernels_test holds it to that).
//
// Rows are kept as four planes (three premultiplied colours, alpha) instead of interleaved
// pixels, so that one vector holds one channel of eight pixels and the un-weighting works on
// eight alphas at once. Horizontally, the taps of eight neighbouring columns lie within a
// window of eight source pixels whenever the columns step by at most one source pixel (every
// magnification): one unaligned load and one lane permute per tap and channel gather them.
// Blocks whose columns spread wider (minification) load four taps of each column side by side
// and transpose them.
//
// Opaque rows: a row whose every pixel has alpha 255 filters to alpha exactly 255 (the weights
// are multiples of 2^-15 summing to 1, so every product and partial sum is exact), and so does
// any vertical combination of such rows. Its alpha plane is then stored as 255 without
// filtering, and the un-weighting uses the reciprocal of 255 directly: the same values the
// full computation gives, bit for bit.
//
// Two taps across (every magnification) keep the premultiplied row as two planes of 16-bit
// pairs instead of four float planes: c * a is at most 65025, so one lane permute moves two
// channels, and their conversion to float gives the values the reference filters.
//
// Opaque rows of a magnification take the integer path of motion_plan.h, sixteen pixels per
// step, in both kernels alike. Opaque rows of other scales (up to sixteen taps) take the wide
// integer path: interleaved pixels, one byte shuffle and `vpmaddwd` per four taps and two
// columns horizontally, exact 32-bit sums of pairs of rows vertically (see filterWideRow).
//
// Compiled for the baseline target; only the functions marked for AVX2 use it, and the
// library calls them only on a processor that has it.
#include "simd/cpu_features.h"
#if defined(RASTERMILL_X86)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "motion_plan.h"
#include "rastermill_internal.h"

#define RM_AVX2 __attribute__((target("avx2,fma")))
// Helpers that take or return vectors: always inlined, since a call passes them through memory
// (a larger caller once made the compiler outline them, and the opaque path lost a fifth).
// Row passes: out of line, so that each has the registers to itself.
#define RM_AVX2_ROW __attribute__((target("avx2,fma"), noinline))
#define RM_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace rastermill::detail {
namespace {

constexpr int32_t kLanes = 8;

size_t roundUpToLanes(size_t n) { return (n + kLanes - 1) & ~size_t{kLanes - 1}; }

// The scalar reciprocal(atLeastAQuarter(x)) wherever its result is used: one correctly rounded
// division. Without the floor of 1/4, which only changes alpha sums below 1/4: their pixels are
// transparent (the alpha rounds to 0 and the transparent word replaces them), and the 0 / 0 of
// an alpha sum of 0 truncates to INT_MIN, which the saturating packs take to 0.
RM_AVX2_INLINE __m256 reciprocalOfAlpha(__m256 x) { return _mm256_div_ps(_mm256_set1_ps(1.0f), x); }

// Premultiplies count source pixels into four planes; returns whether every alpha was 255.
RM_AVX2 bool premultiplyRow(const uint8_t* src, int32_t count, float* planes, size_t stride) {
  float* p0 = planes;
  float* p1 = planes + stride;
  float* p2 = planes + 2 * stride;
  float* pa = planes + 3 * stride;
  const __m256i byte = _mm256_set1_epi32(0xFF);
  __m256i all = _mm256_set1_epi32(-1);
  int32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + static_cast<ptrdiff_t>(i) * 4));
    all = _mm256_and_si256(all, v);
    const __m256i a = _mm256_srli_epi32(v, 24);
    const __m256i c0 = _mm256_and_si256(v, byte);
    const __m256i c1 = _mm256_and_si256(_mm256_srli_epi32(v, 8), byte);
    const __m256i c2 = _mm256_and_si256(_mm256_srli_epi32(v, 16), byte);
    // Bytes in 32-bit lanes: the 16-bit product c * a (at most 65025) is the whole lane.
    _mm256_store_ps(p0 + i, _mm256_cvtepi32_ps(_mm256_mullo_epi16(c0, a)));
    _mm256_store_ps(p1 + i, _mm256_cvtepi32_ps(_mm256_mullo_epi16(c1, a)));
    _mm256_store_ps(p2 + i, _mm256_cvtepi32_ps(_mm256_mullo_epi16(c2, a)));
    _mm256_store_ps(pa + i, _mm256_cvtepi32_ps(a));
  }
  uint32_t alphas = 0xFF;
  for (; i < count; ++i) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * 4;
    const int32_t a = p[3];
    p0[i] = static_cast<float>(p[0] * a);
    p1[i] = static_cast<float>(p[1] * a);
    p2[i] = static_cast<float>(p[2] * a);
    pa[i] = static_cast<float>(a);
    alphas &= p[3];
  }
  // Alpha is the top byte of each lane: all 255 when every lane's top byte survived.
  const __m256i top = _mm256_srli_epi32(all, 24);
  const __m256i full = _mm256_cmpeq_epi32(top, byte);
  return alphas == 0xFF && _mm256_movemask_epi8(full) == -1;
}

struct Columns {
  const int32_t* start;  // per column, relative to the span; padded to whole blocks
  const float* weights;  // tap t of column x at t * width + x
  size_t width;          // destination width rounded up to whole blocks
  int32_t taps;
};

// Four taps r[0..3] of eight columns (column i in the low half of r[i], column i + 4 in the
// high half), transposed into one vector per tap.
RM_AVX2_INLINE void transpose(const __m256 r[4], __m256 tap[4]) {
  const __m256 lo01 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 hi01 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 lo23 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 hi23 = _mm256_unpackhi_ps(r[2], r[3]);
  tap[0] = _mm256_shuffle_ps(lo01, lo23, 0x44);
  tap[1] = _mm256_shuffle_ps(lo01, lo23, 0xEE);
  tap[2] = _mm256_shuffle_ps(hi01, hi23, 0x44);
  tap[3] = _mm256_shuffle_ps(hi01, hi23, 0xEE);
}

// Swaps the middle 64-bit pairs: column order 0 1 2 3 4 5 6 7 <-> 0 1 4 5 2 3 6 7.
RM_AVX2_INLINE __m256 swapMiddle(__m256 v) {
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0xD8));
}

// Horizontal pass of one premultiplied row into four planes of `width` values (kTaps 0: any
// count but two). An opaque row stores alpha 255 without filtering it.
template <int kTaps, bool kOpaque>
RM_AVX2 void filterRow(const float* planes, size_t planeStride, const Columns& c, float* out) {
  constexpr int channels = kOpaque ? 3 : kChannels;
  const int32_t* const start = c.start;
  const float* const weights = c.weights;
  const size_t width = c.width;
  const int32_t taps = kTaps > 0 ? kTaps : c.taps;
  for (size_t x0 = 0; x0 < width; x0 += kLanes) {
    const int32_t first = start[x0];
    if (start[x0 + kLanes - 1] - first < kLanes) {
      const __m256i lane =
          _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(start + x0)),
                           _mm256_set1_epi32(first));
      for (int k = 0; k < channels; ++k) {
        const float* window = planes + k * planeStride + first;
        __m256 acc = _mm256_mul_ps(_mm256_load_ps(weights + x0),
                                   _mm256_permutevar8x32_ps(_mm256_loadu_ps(window), lane));
        for (int32_t t = 1; t < taps; ++t) {
          const __m256 w = _mm256_load_ps(weights + static_cast<size_t>(t) * width + x0);
          const __m256 p = _mm256_permutevar8x32_ps(_mm256_loadu_ps(window + t), lane);
          acc = _mm256_fmadd_ps(w, p, acc);
        }
        _mm256_store_ps(out + k * width + x0, acc);
      }
    } else {
      // Columns spread wider than a window (minification): the taps of each column lie side by
      // side in a plane, so four at a time of eight columns are loaded and transposed into
      // four vectors of one tap each; the sums run in tap order as in the reference. Where the
      // block's columns step by exactly two or four pixels (halving, quartering) their taps are
      // one run of the plane: whole-vector loads and shuffles take them, in a column order
      // that the weights are put in and the sums are put back from.
      const int32_t* at = start + x0;
      const __m256i starts = _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
      const auto stepsBy = [&](__m256i steps) RM_AVX2 {
        const __m256i expected = _mm256_add_epi32(_mm256_set1_epi32(first), steps);
        return _mm256_movemask_epi8(_mm256_cmpeq_epi32(starts, expected)) == -1;
      };
      const auto tapWeights = [&](int32_t t) RM_AVX2 {
        return _mm256_load_ps(weights + static_cast<size_t>(t) * width + x0);
      };
      __m256 acc[kChannels] = {};  // taps >= 1: every sum starts from its first product
      if (taps == 4 && stepsBy(_mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14))) {
        // Even and odd places of two vectors hold two taps, columns in the order 0 1 4 5 2 3 6 7
        // (64-bit pairs 0 2 1 3: the same permutation takes them there and back).
        __m256 w[4];
        for (int32_t t = 0; t < 4; ++t) w[t] = swapMiddle(tapWeights(t));
        for (int k = 0; k < channels; ++k) {
          const float* run = planes + k * planeStride + first;
          const __m256 a = _mm256_loadu_ps(run), b = _mm256_loadu_ps(run + 8);
          const __m256 a2 = _mm256_loadu_ps(run + 2), b2 = _mm256_loadu_ps(run + 10);
          __m256 sum = _mm256_mul_ps(w[0], _mm256_shuffle_ps(a, b, 0x88));
          sum = _mm256_fmadd_ps(w[1], _mm256_shuffle_ps(a, b, 0xDD), sum);
          sum = _mm256_fmadd_ps(w[2], _mm256_shuffle_ps(a2, b2, 0x88), sum);
          sum = _mm256_fmadd_ps(w[3], _mm256_shuffle_ps(a2, b2, 0xDD), sum);
          acc[k] = swapMiddle(sum);
        }
      } else if (stepsBy(_mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28))) {
        // Four taps of two columns per vector: transposed, columns in the order 0 2 4 6 1 3 5 7.
        const __m256i toRun = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        for (int32_t t0 = 0; t0 < taps; t0 += 4) {
          __m256 w[4] = {};
          for (int32_t j = 0; j < 4 && t0 + j < taps; ++j) {
            w[j] = _mm256_permutevar8x32_ps(tapWeights(t0 + j), toRun);
          }
          for (int k = 0; k < channels; ++k) {
            const float* run = planes + k * planeStride + first + t0;
            const __m256 r[4] = {_mm256_loadu_ps(run), _mm256_loadu_ps(run + 8),
                                 _mm256_loadu_ps(run + 16), _mm256_loadu_ps(run + 24)};
            __m256 tap[4];
            transpose(r, tap);
            for (int32_t j = 0; j < 4 && t0 + j < taps; ++j) {
              acc[k] =
                  t0 + j == 0 ? _mm256_mul_ps(w[j], tap[j]) : _mm256_fmadd_ps(w[j], tap[j], acc[k]);
            }
          }
        }
        const __m256i fromRun = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (int k = 0; k < channels; ++k) acc[k] = _mm256_permutevar8x32_ps(acc[k], fromRun);
      } else {
        for (int32_t t0 = 0; t0 < taps; t0 += 4) {
          for (int k = 0; k < channels; ++k) {
            const float* plane = planes + k * planeStride;
            __m256 r[4];
            for (int i = 0; i < 4; ++i) {
              r[i] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(plane + at[i] + t0)),
                                          _mm_loadu_ps(plane + at[i + 4] + t0), 1);
            }
            __m256 tap[4];
            transpose(r, tap);
            for (int32_t j = 0; j < 4 && t0 + j < taps; ++j) {
              const int32_t t = t0 + j;
              acc[k] = t == 0 ? _mm256_mul_ps(tapWeights(t), tap[j])
                              : _mm256_fmadd_ps(tapWeights(t), tap[j], acc[k]);
            }
          }
        }
      }
      for (int k = 0; k < channels; ++k) _mm256_store_ps(out + k * width + x0, acc[k]);
    }
    if constexpr (kOpaque) _mm256_store_ps(out + 3 * width + x0, _mm256_set1_ps(255.0f));
  }
}

// Premultiplies count source pixels into two planes of 16-bit pairs (c * a is at most 65025):
// low[i] = c0 a | c2 a << 16, high[i] = c1 a | a << 16, so that one lane permute of the
// two-tap pass moves two channels. Returns whether every alpha was 255.
RM_AVX2 bool premultiplyPairs(const uint8_t* src, int32_t count, uint32_t* low, uint32_t* high) {
  const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF);
  const char z = -1;
  const __m256i alphaTwice = _mm256_setr_epi8(3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z, 3,
                                              z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z);
  const __m256i alphaAndOne = _mm256_set1_epi32(0x00010000);
  __m256i all = _mm256_set1_epi32(-1);
  int32_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + static_cast<ptrdiff_t>(i) * 4));
    all = _mm256_and_si256(all, v);
    const __m256i c02 = _mm256_and_si256(v, evenBytes);                         // c0, c2
    const __m256i c1a = _mm256_and_si256(_mm256_srli_epi32(v, 8), evenBytes);   // c1, a
    const __m256i aa = _mm256_shuffle_epi8(v, alphaTwice);                      // a, a
    const __m256i a1 = _mm256_or_si256(_mm256_srli_epi32(v, 24), alphaAndOne);  // a, 1
    _mm256_store_si256(reinterpret_cast<__m256i*>(low + i), _mm256_mullo_epi16(c02, aa));
    _mm256_store_si256(reinterpret_cast<__m256i*>(high + i), _mm256_mullo_epi16(c1a, a1));
  }
  uint32_t alphas = 0xFF;
  for (; i < count; ++i) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * 4;
    const uint32_t a = p[3];
    low[i] = p[0] * a | p[2] * a << 16;
    high[i] = p[1] * a | a << 16;
    alphas &= a;
  }
  const __m256i top = _mm256_srli_epi32(all, 24);
  const __m256i full = _mm256_cmpeq_epi32(top, _mm256_set1_epi32(0xFF));
  return alphas == 0xFF && _mm256_movemask_epi8(full) == -1;
}

// The two halves of a vector of 16-bit pairs as floats.
RM_AVX2_INLINE __m256 lowHalf(__m256i pairs) {
  return _mm256_cvtepi32_ps(_mm256_blend_epi16(pairs, _mm256_setzero_si256(), 0xAA));
}
RM_AVX2_INLINE __m256 highHalf(__m256i pairs) {
  return _mm256_cvtepi32_ps(_mm256_srli_epi32(pairs, 16));
}

// A block of filterPairedRow wider than a window (position rounding at scale 1), column by
// column. Out of line: inside the row pass it cost the vector loop a few per cent.
__attribute__((target("avx2,fma"), noinline, cold)) void filterPairedColumns(
    const uint32_t* const planes[2], const Columns& c, size_t x0, float* out) {
  const size_t width = c.width;
  for (size_t x = x0; x < x0 + kLanes; ++x) {
    const float v0 = c.weights[x], v1 = c.weights[width + x];
    for (int k = 0; k < 2; ++k) {
      const uint32_t p0 = planes[k][c.start[x]], p1 = planes[k][c.start[x] + 1];
      out[k * width + x] =
          std::fma(v1, static_cast<float>(p1 & 0xFFFF), v0 * static_cast<float>(p0 & 0xFFFF));
      out[(k + 2) * width + x] =
          std::fma(v1, static_cast<float>(p1 >> 16), v0 * static_cast<float>(p0 >> 16));
    }
  }
}

// The two halves of a vector of 16-bit pairs as the floats 2^23 + half (the half as the mantissa
// under the exponent of 2^23): w * half is then fma(w, biased, -w * 2^23), rounded once from the
// exact product as w * float(half) is, and no conversion is needed. (-w * 2^23 is exact: w is a
// multiple of 2^-15 up to 1.)
RM_AVX2_INLINE __m256 lowBiased(__m256i pairs) {
  return _mm256_castsi256_ps(_mm256_blend_epi16(pairs, _mm256_set1_epi32(0x4B000000), 0xAA));
}
RM_AVX2_INLINE __m256 highBiased(__m256i pairs) {
  return _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_srli_epi32(pairs, 16), _mm256_set1_epi32(0x4B000000)));
}

// Horizontal two-tap pass over the paired planes: the products and sums of filterRow<2>, on the
// same values, so the same bits; half the lane permutes.
template <bool kOpaque>
RM_AVX2 void filterPairedRow(const uint32_t* low, const uint32_t* high, const Columns& c,
                             float* out) {
  const int32_t* const start = c.start;
  const float* const weights = c.weights;
  const size_t width = c.width;
  const uint32_t* const planes[2] = {low, high};
  // Channels of each plane's low and high halves.
  constexpr int kLowChannel[2] = {0, 1};
  constexpr int kHighChannel[2] = {2, 3};
  for (size_t x0 = 0; x0 < width; x0 += kLanes) {
    const int32_t first = start[x0];
    const __m256 w0 = _mm256_load_ps(weights + x0);
    const __m256 w1 = _mm256_load_ps(weights + width + x0);
    if (start[x0 + kLanes - 1] - first < kLanes) {
      const __m256i lane =
          _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(start + x0)),
                           _mm256_set1_epi32(first));
      const __m256 w0Bias = _mm256_mul_ps(w0, _mm256_set1_ps(-0x1p23f));
      for (int k = 0; k < 2; ++k) {
        const uint32_t* window = planes[k] + first;
        __m256i w0Pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
        __m256i w1Pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 1));
        // Loads kept apart from the permutes: a permute that reads memory costs an extra
        // micro-op on the processors measured, and the compiler would fold the loads in.
        __asm__("" : "+x"(w0Pairs), "+x"(w1Pairs));
        const __m256i q0 = _mm256_permutevar8x32_epi32(w0Pairs, lane);
        const __m256i q1 = _mm256_permutevar8x32_epi32(w1Pairs, lane);
        _mm256_store_ps(
            out + kLowChannel[k] * width + x0,
            _mm256_fmadd_ps(w1, lowHalf(q1), _mm256_fmadd_ps(w0, lowBiased(q0), w0Bias)));
        if (kOpaque && k == 1) continue;  // alpha: stored as 255 below
        _mm256_store_ps(
            out + kHighChannel[k] * width + x0,
            _mm256_fmadd_ps(w1, highHalf(q1), _mm256_fmadd_ps(w0, highBiased(q0), w0Bias)));
      }
    } else {
      filterPairedColumns(planes, c, x0, out);
    }
    if constexpr (kOpaque) _mm256_store_ps(out + 3 * width + x0, _mm256_set1_ps(255.0f));
  }
}

// Any count but two (filterPairedRow).
RM_AVX2 void filterRow(const float* planes, size_t planeStride, const Columns& c, bool opaque,
                       float* out) {
  // Halving and quartering: tap counts known at compile time unroll the transposes.
  if (c.taps == 4) {
    if (opaque) return filterRow<4, true>(planes, planeStride, c, out);
    return filterRow<4, false>(planes, planeStride, c, out);
  }
  if (c.taps == 8) {
    if (opaque) return filterRow<8, true>(planes, planeStride, c, out);
    return filterRow<8, false>(planes, planeStride, c, out);
  }
  if (opaque) return filterRow<0, true>(planes, planeStride, c, out);
  return filterRow<0, false>(planes, planeStride, c, out);
}

// The un-weighting's byte rounding, floor(sum * factor + 0.5) with one rounding as the scalar
// roundScaledToByte, without its clamps: the values are sums of non-negative terms (never below
// 0) and at most about 256 (alpha is a weighted mean of bytes, rounded with a factor of 1, as
// the scalar alphaFromSum's sum + 0.5; a colour is colourSum / alphaSum with colourSum <= 255 *
// alphaSum up to float rounding), so the truncation gives 0 .. 256 and the saturating packs of
// interleave() clamp to 255 exactly where the scalar clamp does. (NaN only where the alpha sum
// is 0: see reciprocalOfAlpha.)
RM_AVX2_INLINE __m256i roundScaledToByte(__m256 colourSum, __m256 factor) {
  return _mm256_cvttps_epi32(_mm256_fmadd_ps(colourSum, factor, _mm256_set1_ps(0.5f)));
}

// Eight pixels' bytes, one channel per vector (each 0 .. 32767; above 255 saturates to 255),
// interleaved into pixel words.
RM_AVX2_INLINE __m256i interleave(__m256i b0, __m256i b1, __m256i b2, __m256i alpha) {
  // Per 128-bit half: b0 of its four pixels, then b1, b2, alpha; then one shuffle per half.
  const __m256i planar =
      _mm256_packus_epi16(_mm256_packus_epi32(b0, b1), _mm256_packus_epi32(b2, alpha));
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4,
                                         8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm256_shuffle_epi8(planar, order);
}

// The vertical sums of one block of eight destination pixels, in the reference's tap order
// (kTaps 0: any count). The reference skips a zero weight after the first; adding its +0
// product instead changes no bit, so the two-tap form does not test for it.
template <int kTaps, int kChannelCount>
RM_AVX2_INLINE void sumBlock(const float* const* rows, const float* weights, int32_t taps,
                             size_t planeStride, size_t x0, __m256 sum[kChannels]) {
  if constexpr (kTaps == 2) {
    const __m256 w0 = _mm256_set1_ps(weights[0]);
    const __m256 w1 = _mm256_set1_ps(weights[1]);
    for (int k = 0; k < kChannelCount; ++k) {
      const size_t at = k * planeStride + x0;
      sum[k] = _mm256_fmadd_ps(w1, _mm256_load_ps(rows[1] + at),
                               _mm256_mul_ps(w0, _mm256_load_ps(rows[0] + at)));
    }
  } else {
    const __m256 w = _mm256_set1_ps(weights[0]);
    for (int k = 0; k < kChannelCount; ++k) {
      sum[k] = _mm256_mul_ps(w, _mm256_load_ps(rows[0] + k * planeStride + x0));
    }
    for (int32_t t = 1; t < taps; ++t) {
      if (weights[t] == 0.0f) continue;
      const __m256 wt = _mm256_set1_ps(weights[t]);
      for (int k = 0; k < kChannelCount; ++k) {
        sum[k] = _mm256_fmadd_ps(wt, _mm256_load_ps(rows[t] + k * planeStride + x0), sum[k]);
      }
    }
  }
}

// One block of eight destination pixels: the vertical sums, un-weighted into pixel words. In
// opaque blocks the alpha sum is exactly 255 (see the top of the file).
template <int kTaps, bool kOpaque>
RM_AVX2_INLINE __m256i combineBlock(const float* const* rows, const float* weights, int32_t taps,
                                    size_t planeStride, size_t x0, __m256 toColourOpaque,
                                    __m256i transparent) {
  __m256 sum[kChannels];
  sumBlock<kTaps, kOpaque ? 3 : kChannels>(rows, weights, taps, planeStride, x0, sum);
  if constexpr (kOpaque) {
    (void)transparent;
    const __m256i b0 = roundScaledToByte(sum[0], toColourOpaque);
    const __m256i b1 = roundScaledToByte(sum[1], toColourOpaque);
    const __m256i b2 = roundScaledToByte(sum[2], toColourOpaque);
    return interleave(b0, b1, b2, _mm256_set1_epi32(255));
  } else {
    (void)toColourOpaque;
    // x * 1 + 0.5 rounds as x + 0.5 does; on the multiply units.
    const __m256i alpha = roundScaledToByte(sum[3], _mm256_set1_ps(1.0f));
    const __m256 toColour = reciprocalOfAlpha(sum[3]);
    const __m256i b0 = roundScaledToByte(sum[0], toColour);
    const __m256i b1 = roundScaledToByte(sum[1], toColour);
    const __m256i b2 = roundScaledToByte(sum[2], toColour);
    const __m256i clear = _mm256_cmpeq_epi32(alpha, _mm256_setzero_si256());
    return _mm256_blendv_epi8(interleave(b0, b1, b2, alpha), transparent, clear);
  }
}

// Cache lines of the source rows that the next destination rows are likely to need, a few per
// step of a destination row: their reads then hit the cache instead of waiting for memory.
struct Prefetch {
  Prefetch(const uint8_t* first, const uint8_t* second, size_t bytes, size_t lines)
      : at(first),
        end(first != nullptr ? first + bytes : nullptr),
        next(second),
        nextBytes(bytes),
        perStep(lines) {
    if (at == nullptr) takeNext();
  }
  const uint8_t* at;    // next line of the current span, or null when done
  const uint8_t* end;   // of the current span
  const uint8_t* next;  // the second span, or null
  size_t nextBytes;
  size_t perStep;  // lines per step
  void takeNext() {
    at = next;
    end = next != nullptr ? next + nextBytes : nullptr;
    next = nullptr;
  }
  RM_AVX2 void step() {
    for (size_t n = 0; n < perStep && at != nullptr; ++n) {
      _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
      at += 64;
      if (at >= end) takeNext();
    }
  }
};

// Streams the whole 64-byte steps of a destination row that lies 16 bytes off a 32-byte boundary
// (as malloc gives rows), 32 bytes at a time: each store takes the second half of one block and
// the first half of the next, with 16-byte stores at the two ends. step(x0, a, b) computes the
// blocks of pixels x0 and x0 + 8. Needs count >= 16; returns the first pixel not written.
template <typename Step>
RM_AVX2_INLINE size_t streamStepsOffHalf(uint8_t* dst, size_t count, Step&& step) {
  __m256i a, b;
  step(0, a, b);
  _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(a));
  _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + 16), _mm256_permute2x128_si256(a, b, 0x21));
  __m256i carry = b;
  size_t x0 = 2 * kLanes;
  for (; x0 + 2 * kLanes <= count; x0 += 2 * kLanes) {
    step(x0, a, b);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x0 * 4 - 16),
                        _mm256_permute2x128_si256(carry, a, 0x21));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x0 * 4 + 16),
                        _mm256_permute2x128_si256(a, b, 0x21));
    carry = b;
  }
  _mm_stream_si128(reinterpret_cast<__m128i*>(dst + x0 * 4 - 16),
                   _mm256_extracti128_si256(carry, 1));
  return x0;
}

template <int kTaps, bool kOpaque>
RM_AVX2 void writeRow(const float* const* rows, const float* weights, int32_t taps,
                      size_t planeStride, int32_t width, uint32_t transparentWord, uint8_t* dst,
                      bool stream, Prefetch ahead) {
  const __m256 toColourOpaque = _mm256_set1_ps(reciprocal(255.0f));
  const __m256i transparent = _mm256_set1_epi32(static_cast<int32_t>(transparentWord));
  // Two taps: rows and weights as locals (and the prefetch taken by value), which the stores
  // through dst cannot reach; read through the caller's arrays they were loaded again after
  // every store (a byte store may alias anything).
  const float* const twoRows[2] = {rows[0], kTaps == 2 ? rows[1] : nullptr};
  const float twoWeights[2] = {weights[0], kTaps == 2 ? weights[1] : 0.0f};
  const float* const* const blockRows = kTaps == 2 ? twoRows : rows;
  const float* const blockWeights = kTaps == 2 ? twoWeights : weights;
  // Inlined: as a call it took its closure and result through memory at every step.
  const auto block = [&](size_t x0) __attribute__((target("avx2,fma"), always_inline)) {
    return combineBlock<kTaps, kOpaque>(blockRows, blockWeights, taps, planeStride, x0,
                                        toColourOpaque, transparent);
  };
  // Steps of two blocks, a prefetch step each; then a block, then the last pixels.
  const size_t count = static_cast<size_t>(width);
  size_t x0 = 0;
  if (stream && reinterpret_cast<uintptr_t>(dst) % 32 == 0) {
    for (; x0 + 2 * kLanes <= count; x0 += 2 * kLanes) {
      ahead.step();
      const __m256i a = block(x0), b = block(x0 + kLanes);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x0 * 4), a);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x0 * 4 + 32), b);
    }
  } else if (stream && reinterpret_cast<uintptr_t>(dst) % 16 == 0 && count >= 2 * kLanes) {
    x0 = streamStepsOffHalf(
        dst, count,
        [&](size_t at, __m256i & a, __m256i & b)
            __attribute__((target("avx2,fma"), always_inline)) {
              ahead.step();
              a = block(at);
              b = block(at + kLanes);
            });
  }
  for (; x0 + 2 * kLanes <= count; x0 += 2 * kLanes) {
    ahead.step();
    const __m256i a = block(x0), b = block(x0 + kLanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4 + 32), b);
  }
  if (x0 + kLanes <= count) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4), block(x0));
    x0 += kLanes;
  }
  if (x0 < count) {
    alignas(32) uint8_t last[kLanes * 4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(last), block(x0));
    std::memcpy(dst + x0 * 4, last, (count - x0) * 4);
  }
}

// The opaque two-tap path (motion_plan.h), sixteen destination pixels per step.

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

// Three planes of 32-bit pairs: pairs[k][i] = c_k[i] | c_k[i + 1] << 16 (the last pixel's
// neighbour, never used, as 0), the two taps of a column as pmaddwd takes them.
RM_AVX2_ROW void pairRow(const uint8_t* src, int32_t count, int32_t* pairs, size_t stride) {
  int32_t i = 0;
  for (; i + kLanes + 1 <= count; i += kLanes) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * 4;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    for (int k = 0; k < 3; ++k) {
      const char z = -1;
      const char c = static_cast<char>(k);
      const __m256i low =
          _mm256_setr_epi8(c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z, c, z, z, z,
                           c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z);
      const __m256i high =
          _mm256_setr_epi8(z, z, c, z, z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z, z, z, c, z,
                           z, z, c + 4, z, z, z, c + 8, z, z, z, c + 12, z);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(pairs + k * stride + i),
          _mm256_or_si256(_mm256_shuffle_epi8(v, low), _mm256_shuffle_epi8(next, high)));
    }
  }
  for (; i < count; ++i) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * 4;
    for (int k = 0; k < 3; ++k) {
      const int32_t neighbour = i + 1 < count ? p[4 + k] : 0;
      pairs[k * stride + i] = p[k] | neighbour << 16;
    }
  }
}

// Horizontal pass of the opaque path: three planes of 16-bit values (7 fraction bits). Both
// halves of a step of sixteen columns stay in registers, channel after channel.
RM_AVX2_ROW void filterOpaqueRow(const int32_t* pairs, size_t pairStride, const int32_t* start,
                                 const int32_t* weightPairs, size_t width, int16_t* out) {
  const __m256i half = _mm256_set1_epi32(64);
  for (size_t x0 = 0; x0 < width; x0 += 2 * kLanes) {
    const int32_t first0 = start[x0];
    const int32_t first1 = start[x0 + kLanes];
    if (start[x0 + kLanes - 1] - first0 < kLanes && start[x0 + 2 * kLanes - 1] - first1 < kLanes) {
      const __m256i w0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(weightPairs + x0));
      const __m256i w1 =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(weightPairs + x0 + kLanes));
      const __m256i lane0 =
          _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(start + x0)),
                           _mm256_set1_epi32(first0));
      const __m256i lane1 =
          _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(start + x0 + kLanes)),
                           _mm256_set1_epi32(first1));
      for (int k = 0; k < 3; ++k) {
        const int32_t* plane = pairs + k * pairStride;
        const __m256i s0 = _mm256_madd_epi16(
            _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + first0)), lane0),
            w0);
        const __m256i s1 = _mm256_madd_epi16(
            _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plane + first1)), lane1),
            w1);
        // Values fit 16 bits. The pack leaves columns in the order 0-3, 8-11, 4-7, 12-15; the
        // vertical pass works lane by lane, and its byte packing undoes the order.
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + k * width + x0),
                           _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(s0, half), 7),
                                               _mm256_srli_epi32(_mm256_add_epi32(s1, half), 7)));
      }
      continue;
    }
    // Not met with two taps (their columns step by at most a pixel); kept for safety.
    for (int k = 0; k < 3; ++k) {
      alignas(32) int32_t values[2 * kLanes];
      for (size_t j = 0; j < 2 * kLanes; ++j) {
        const int32_t pair = pairs[k * pairStride + static_cast<size_t>(start[x0 + j])];
        const int32_t weight = weightPairs[x0 + j];
        values[j] = filteredByte(weight & 0xFFFF, pair & 0xFFFF, weight >> 16, pair >> 16);
      }
      _mm256_store_si256(
          reinterpret_cast<__m256i*>(out + k * width + x0),
          _mm256_packus_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(values)),
                              _mm256_load_si256(reinterpret_cast<const __m256i*>(values + 8))));
    }
  }
}

// Sixteen destination pixels of the opaque path as two vectors of pixel words.
RM_AVX2_INLINE void combineOpaqueBlock(const int16_t* row0, const int16_t* row1, size_t width,
                                       size_t x0, __m256i v0, __m256i v1, __m256i words[2]) {
  __m256i c[3];
  for (int k = 0; k < 3; ++k) {
    const __m256i h0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(row0 + k * width + x0));
    const __m256i h1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(row1 + k * width + x0));
    const __m256i sum = _mm256_add_epi16(_mm256_mulhrs_epi16(h0, v0), _mm256_mulhrs_epi16(h1, v1));
    // (sum + 2^5) >> 6 as one rounding high multiply: (sum * 2^9 + 2^14) >> 15.
    c[k] = _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(512));
  }
  // Lanes hold columns 0-3, 8-11 | 4-7, 12-15 (filterOpaqueRow's order). Per 128-bit half:
  // bytes c0 c2 and c1 255, then pairs per pixel, then pixel words in column order.
  const __m256i c02 = _mm256_packus_epi16(c[0], c[2]);
  const __m256i c1a = _mm256_packus_epi16(c[1], _mm256_set1_epi16(255));
  const __m256i low = _mm256_unpacklo_epi8(c02, c1a);   // c0 c1 per pixel
  const __m256i high = _mm256_unpackhi_epi8(c02, c1a);  // c2 255 per pixel
  words[0] = _mm256_unpacklo_epi16(low, high);          // pixels 0-3 | 4-7
  words[1] = _mm256_unpackhi_epi16(low, high);          // pixels 8-11 | 12-15
}

RM_AVX2_ROW void writeOpaqueRow(const int16_t* row0, int32_t v0, const int16_t* row1, int32_t v1,
                                size_t planeStride, int32_t width, bool stream, uint8_t* dst,
                                const uint8_t* ahead, size_t aheadBytes) {
  // One cache line of the source row the next rows are likely to need, per step: its reads
  // then hit the cache instead of waiting for memory at the start of each row.
  size_t line = 0;
  const auto prefetch = [&] {
    if (line < aheadBytes) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + line), _MM_HINT_T0);
      line += 64;
    }
  };
  const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(v0));
  const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(v1));
  const size_t count = static_cast<size_t>(width);
  size_t x0 = 0;
  __m256i words[2];
  if (stream && reinterpret_cast<uintptr_t>(dst) % 32 == 0) {
    // 32-byte streaming stores: twice the rate of 16-byte ones on the processors measured.
    for (; x0 + 2 * kLanes <= count; x0 += 2 * kLanes) {
      prefetch();
      combineOpaqueBlock(row0, row1, planeStride, x0, w0, w1, words);
      auto* at = reinterpret_cast<__m256i*>(dst + x0 * 4);
      _mm256_stream_si256(at, words[0]);
      _mm256_stream_si256(at + 1, words[1]);
    }
  } else if (stream && reinterpret_cast<uintptr_t>(dst) % 16 == 0 && count >= 2 * kLanes) {
    x0 = streamStepsOffHalf(
        dst, count,
        [&](size_t at, __m256i & a, __m256i & b)
            __attribute__((target("avx2,fma"), always_inline)) {
              prefetch();
              combineOpaqueBlock(row0, row1, planeStride, at, w0, w1, words);
              a = words[0];
              b = words[1];
            });
  }
  for (; x0 + 2 * kLanes <= count; x0 += 2 * kLanes) {
    prefetch();
    combineOpaqueBlock(row0, row1, planeStride, x0, w0, w1, words);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4), words[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4 + 32), words[1]);
  }
  if (x0 < count) {
    alignas(32) uint8_t last[2 * kLanes * 4];
    combineOpaqueBlock(row0, row1, planeStride, x0, w0, w1, words);
    _mm256_store_si256(reinterpret_cast<__m256i*>(last), words[0]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(last + 32), words[1]);
    std::memcpy(dst + x0 * 4, last, (count - x0) * 4);
  }
}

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
  size_t firstTail;  // blocks from this one on read the tail copy (their loads pass the span)
  // Blocks uniformFirst .. uniformEnd - 1 read the span (not the tail), take both vectors with
  // whole loads, share one weight index, and start uniformStep pixels after one another, their
  // B vector uniformB pixels after the A vector.
  size_t uniformFirst, uniformEnd;
  int32_t uniformStep, uniformB;
};

RM_AVX2_INLINE __m256i loadTwoHalves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Horizontal pass of one opaque source span: four 16-bit values per column (b g r, then 0),
// 7 fraction bits, columns in order.
template <int kGroups, bool kAdjacent>
RM_AVX2_ROW void filterWideRow(const uint8_t* span, const uint8_t* tail, const WideColumns& c,
                               int16_t* out) {
  const __m256i taps01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, -1, -1, -1, -1,
                                          0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, -1, -1, -1, -1);
  const __m256i taps23 =
      _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, -1, -1, -1, -1, 8, -1, 12, -1,
                       9, -1, 13, -1, 10, -1, 14, -1, -1, -1, -1, -1);
  const __m256i half = _mm256_set1_epi32(64);
  const int32_t* const offsets = c.offsets;
  const int32_t* const weightOf = c.weightOf;
  const __m256i* const weights = c.weights;
  const size_t blocks = c.blocks;
  const size_t firstTail = c.firstTail;
  // Both vectors' sums of one block, rounded and packed into its sixteen values.
  const auto finish = [&](__m256i sumA, __m256i sumB, size_t b) RM_AVX2 {
    __m256i h = _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(sumA, half), 7),
                                    _mm256_srli_epi32(_mm256_add_epi32(sumB, half), 7));
    if constexpr (kAdjacent) h = _mm256_permute4x64_epi64(h, 0xD8);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 16 * b), h);
  };
  const auto block = [&](size_t b) RM_AVX2 {
    const uint8_t* base = b < firstTail ? span : tail;
    const int32_t* o = offsets + 4 * b;
    const __m256i* w = weights + static_cast<size_t>(weightOf[b]) * kGroups * 4;
    const uint8_t* a0 = base + static_cast<ptrdiff_t>(o[0]) * 4;
    const uint8_t* a1 = base + static_cast<ptrdiff_t>(o[1]) * 4;
    const uint8_t* b0 = base + static_cast<ptrdiff_t>(o[2]) * 4;
    const uint8_t* b1 = base + static_cast<ptrdiff_t>(o[3]) * 4;
    const bool runA = o[1] == o[0] + 4;
    const bool runB = o[3] == o[2] + 4;
    __m256i sumA = _mm256_setzero_si256();
    __m256i sumB = _mm256_setzero_si256();
    for (int g = 0; g < kGroups; ++g) {
      const __m256i va = runA ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a0 + 16 * g))
                              : loadTwoHalves(a0 + 16 * g, a1 + 16 * g);
      const __m256i vb = runB ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b0 + 16 * g))
                              : loadTwoHalves(b0 + 16 * g, b1 + 16 * g);
      const __m256i* wg = w + 4 * g;
      sumA = _mm256_add_epi32(sumA, _mm256_madd_epi16(_mm256_shuffle_epi8(va, taps01), wg[0]));
      sumA = _mm256_add_epi32(sumA, _mm256_madd_epi16(_mm256_shuffle_epi8(va, taps23), wg[1]));
      sumB = _mm256_add_epi32(sumB, _mm256_madd_epi16(_mm256_shuffle_epi8(vb, taps01), wg[2]));
      sumB = _mm256_add_epi32(sumB, _mm256_madd_epi16(_mm256_shuffle_epi8(vb, taps23), wg[3]));
    }
    finish(sumA, sumB, b);
  };
  size_t b = 0;
  for (; b < c.uniformFirst; ++b) block(b);
  if (b < c.uniformEnd) {
    // Blocks alike but for their place (the inner blocks of an integer ratio): whole loads at a
    // fixed step, the weights held in registers.
    __m256i w[kGroups * 4];
    for (int i = 0; i < kGroups * 4; ++i) {
      w[i] = weights[static_cast<size_t>(weightOf[b]) * kGroups * 4 + static_cast<size_t>(i)];
    }
    const uint8_t* a = span + static_cast<ptrdiff_t>(offsets[4 * b]) * 4;
    const ptrdiff_t toB = static_cast<ptrdiff_t>(c.uniformB) * 4;
    const ptrdiff_t step = static_cast<ptrdiff_t>(c.uniformStep) * 4;
    for (; b < c.uniformEnd; ++b, a += step) {
      __m256i sumA = _mm256_setzero_si256();
      __m256i sumB = _mm256_setzero_si256();
      for (int g = 0; g < kGroups; ++g) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16 * g));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + toB + 16 * g));
        sumA = _mm256_add_epi32(sumA, _mm256_madd_epi16(_mm256_shuffle_epi8(va, taps01), w[4 * g]));
        sumA = _mm256_add_epi32(sumA,
                                _mm256_madd_epi16(_mm256_shuffle_epi8(va, taps23), w[4 * g + 1]));
        sumB = _mm256_add_epi32(sumB,
                                _mm256_madd_epi16(_mm256_shuffle_epi8(vb, taps01), w[4 * g + 2]));
        sumB = _mm256_add_epi32(sumB,
                                _mm256_madd_epi16(_mm256_shuffle_epi8(vb, taps23), w[4 * g + 3]));
      }
      finish(sumA, sumB, b);
    }
  }
  for (; b < blocks; ++b) block(b);
}

RM_AVX2 void filterWideRow(int32_t groups, bool adjacent, const uint8_t* span, const uint8_t* tail,
                           const WideColumns& c, int16_t* out) {
  switch (groups * 2 + (adjacent ? 1 : 0)) {
    case 2:
      return filterWideRow<1, false>(span, tail, c, out);
    case 3:
      return filterWideRow<1, true>(span, tail, c, out);
    case 4:
      return filterWideRow<2, false>(span, tail, c, out);
    case 5:
      return filterWideRow<2, true>(span, tail, c, out);
    case 6:
      return filterWideRow<3, false>(span, tail, c, out);
    case 7:
      return filterWideRow<3, true>(span, tail, c, out);
    case 8:
      return filterWideRow<4, false>(span, tail, c, out);
    default:
      return filterWideRow<4, true>(span, tail, c, out);
  }
}

// Eight destination pixels of the wide opaque path: exact 32-bit sums over pairs of rows
// (interleaved 16-bit values, `vpmaddwd` with the pair's weights), rounded once, alpha 255.
template <int kPairs>
RM_AVX2_INLINE __m256i combineWideBlock(const int16_t* const* rows, const __m256i* weights,
                                        int32_t pairs, size_t x0) {
  const int32_t count = kPairs > 0 ? kPairs : pairs;
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
  for (int32_t p = 0; p < count; ++p) {
    const int16_t* r0 = rows[2 * p] + 4 * x0;
    const int16_t* r1 = rows[2 * p + 1] + 4 * x0;
    for (int j = 0; j < 2; ++j) {
      const __m256i h0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0 + 16 * j));
      const __m256i h1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r1 + 16 * j));
      acc[2 * j] = _mm256_add_epi32(acc[2 * j],
                                    _mm256_madd_epi16(_mm256_unpacklo_epi16(h0, h1), weights[p]));
      acc[2 * j + 1] = _mm256_add_epi32(
          acc[2 * j + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(h0, h1), weights[p]));
    }
  }
  const __m256i half = _mm256_set1_epi32(1 << 20);
  __m256i c[2];
  for (int j = 0; j < 2; ++j) {
    c[j] = _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(acc[2 * j], half), 21),
                               _mm256_srli_epi32(_mm256_add_epi32(acc[2 * j + 1], half), 21));
  }
  // 64-bit pairs of pixels 0-1, 4-5 | 2-3, 6-7 after the byte pack.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(c[0], c[1]), 0xD8);
  return _mm256_or_si256(bytes, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

template <int kPairs>
RM_AVX2_ROW void writeWideRow(const int16_t* const* rows, const __m256i* weights, int32_t pairs,
                              int32_t width, bool stream, uint8_t* dst, Prefetch ahead) {
  // A known count of pairs: rows and weights as locals, out of reach of the stores (as in
  // writeRow).
  constexpr int kLocal = kPairs > 0 ? kPairs : 1;
  const int16_t* localRows[2 * kLocal];
  __m256i localWeights[kLocal];
  if constexpr (kPairs > 0) {
    for (int p = 0; p < kPairs; ++p) {
      localRows[2 * p] = rows[2 * p];
      localRows[2 * p + 1] = rows[2 * p + 1];
      localWeights[p] = weights[p];
    }
    rows = localRows;
    weights = localWeights;
  }
  const size_t count = static_cast<size_t>(width);
  size_t x0 = 0;
  if (stream && reinterpret_cast<uintptr_t>(dst) % 32 == 0) {
    for (; x0 + kLanes <= count; x0 += kLanes) {
      ahead.step();
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x0 * 4),
                          combineWideBlock<kPairs>(rows, weights, pairs, x0));
    }
  } else if (stream && reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
    for (; x0 + kLanes <= count; x0 += kLanes) {
      ahead.step();
      const __m256i words = combineWideBlock<kPairs>(rows, weights, pairs, x0);
      auto* at = reinterpret_cast<__m128i*>(dst + x0 * 4);
      _mm_stream_si128(at, _mm256_castsi256_si128(words));
      _mm_stream_si128(at + 1, _mm256_extracti128_si256(words, 1));
    }
  }
  for (; x0 + kLanes <= count; x0 += kLanes) {
    ahead.step();
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4),
                        combineWideBlock<kPairs>(rows, weights, pairs, x0));
  }
  if (x0 < count) {
    alignas(32) uint8_t last[kLanes * 4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(last),
                       combineWideBlock<kPairs>(rows, weights, pairs, x0));
    std::memcpy(dst + x0 * 4, last, (count - x0) * 4);
  }
}

RM_AVX2 void writeWideRow(const int16_t* const* rows, const __m256i* weights, int32_t pairs,
                          int32_t width, bool stream, uint8_t* dst, const Prefetch& ahead) {
  switch (pairs) {
    case 2:
      return writeWideRow<2>(rows, weights, pairs, width, stream, dst, ahead);
    case 4:
      return writeWideRow<4>(rows, weights, pairs, width, stream, dst, ahead);
    default:
      return writeWideRow<0>(rows, weights, pairs, width, stream, dst, ahead);
  }
}

}  // namespace

RM_AVX2 void motionAvx2(const MotionPlan& plan) {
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
  // The wide opaque path: per block of four columns their offsets and weight vectors; a copy of
  // the span's end with zeros after it, for the blocks whose loads would pass the span (its
  // size bounded before the columns are known); a ring of tapsY filtered rows.
  const bool wide = integerPathFits(tapsX, tapsY);
  const int32_t groups = (tapsX + 3) / 4;
  const size_t blocks = wide ? width / 4 : 0;
  const size_t tailPixels = wide ? static_cast<size_t>(spanCount) + 4 * groups + kLanes : 0;
  const size_t offsetsAt = scratch.reserve<int32_t>(4 * blocks);
  const size_t weightOfAt = scratch.reserve<int32_t>(blocks);
  const size_t wideWeightsAt = scratch.reserve<__m256i>(blocks * static_cast<size_t>(groups) * 4);
  const size_t halfXAt = scratch.reserve<int32_t>(wide ? width * static_cast<size_t>(tapsX) : 0);
  const size_t tailAt = scratch.reserve<uint8_t>(tailPixels * 4);
  const size_t wideRingAt =
      scratch.reserve<int16_t>(wide ? static_cast<size_t>(tapsY) * 4 * width : 0);
  scratch.allocate();
  int32_t* offsets = scratch.at<int32_t>(offsetsAt);
  int32_t* weightOf = scratch.at<int32_t>(weightOfAt);
  __m256i* wideWeights = scratch.at<__m256i>(wideWeightsAt);
  int32_t* halfX = scratch.at<int32_t>(halfXAt);  // 14-bit weights, tapsX per column
  uint8_t* tail = scratch.at<uint8_t>(tailAt);
  int16_t* wideRing = scratch.at<int16_t>(wideRingAt);
  int32_t* weightPairs = scratch.at<int32_t>(weightPairsAt);  // b0 | b1 << 16 per column
  int32_t* pairs = scratch.at<int32_t>(pairsAt);
  int16_t* opaqueRing = scratch.at<int16_t>(opaqueRingAt);
  int32_t* seenRow = scratch.at<int32_t>(seenRowAt);      // field row whose opacity a slot has
  int32_t* opaqueRow = scratch.at<int32_t>(opaqueRowAt);  // field row filtered by the opaque path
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
  bool adjacent = false;
  size_t firstTail = blocks;
  int32_t tailFrom = spanCount;
  if (wide) {
    // The pairing whose vectors most often take one whole load.
    size_t apart = 0, together = 0;
    for (size_t b = 0; b < blocks; ++b) {
      const int32_t* s = startX + 4 * b;
      apart += s[2] == s[0] + 4 && s[3] == s[1] + 4;
      together += s[1] == s[0] + 4 && s[3] == s[2] + 4;
    }
    adjacent = together > apart;
    // A block reads at most four taps per group past its last column's start.
    for (size_t b = 0; b < blocks; ++b) {
      if (startX[4 * b + 3] + 4 * groups > spanCount) {
        firstTail = b;
        tailFrom = startX[4 * b];
        break;
      }
    }
    std::fill(tail, tail + tailPixels * 4, uint8_t{0});
    const int order[2][4] = {{0, 2, 1, 3}, {0, 1, 2, 3}};
    auto* lanes = reinterpret_cast<int32_t*>(wideWeights);
    const size_t blockLanes = static_cast<size_t>(groups) * 4 * kLanes;
    int32_t stored = 0;  // weight blocks kept
    for (size_t b = 0; b < blocks; ++b) {
      int32_t* block = lanes + static_cast<size_t>(stored) * blockLanes;
      for (int j = 0; j < 4; ++j) {
        const size_t x = 4 * b + static_cast<size_t>(order[adjacent][j]);
        offsets[4 * b + j] = startX[x] - (b >= firstTail ? tailFrom : 0);
        const int32_t* w = halfX + x * static_cast<size_t>(tapsX);
        for (int32_t g = 0; g < groups; ++g) {
          for (int32_t q = 0; q < 2; ++q) {
            const int32_t t = 4 * g + 2 * q;
            const int32_t w0 = t < tapsX ? w[t] : 0;
            const int32_t w1 = t + 1 < tapsX ? w[t + 1] : 0;
            int32_t* v =
                block + (static_cast<size_t>(g) * 4 + (j / 2) * 2 + q) * kLanes + (j % 2) * 4;
            v[0] = v[1] = v[2] = w0 | w1 << 16;
            v[3] = 0;
          }
        }
      }
      if (stored > 0 && std::equal(block, block + blockLanes, block - blockLanes)) {
        weightOf[b] = stored - 1;
      } else {
        weightOf[b] = stored++;
      }
    }
  }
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
  const bool stream = plan.streamRows;
  const auto spanOf = [&](int32_t fieldRow) {
    return sourceFieldRow(plan, fieldRow) + static_cast<ptrdiff_t>(spanFirst) * kChannels;
  };

  // The longest stretch of uniform blocks (at least two; none for most fractional scales).
  size_t uniformFirst = 0, uniformEnd = 0;
  int32_t uniformStep = 0, uniformB = 0;
  if (wide) {
    const auto whole = [&](size_t b) {
      const int32_t* o = offsets + 4 * b;
      return o[1] == o[0] + 4 && o[3] == o[2] + 4;
    };
    for (size_t first = 0; first + 1 < firstTail;) {
      const int32_t* o = offsets + 4 * first;
      const int32_t step = o[4] - o[0];
      const int32_t toB = o[2] - o[0];
      size_t end = first + 1;
      if (whole(first)) {
        while (end < firstTail && whole(end) && weightOf[end] == weightOf[first] &&
               offsets[4 * end] - offsets[4 * end - 4] == step &&
               offsets[4 * end + 2] - offsets[4 * end] == toB) {
          ++end;
        }
      }
      if (end - first >= 2 && end - first > uniformEnd - uniformFirst) {
        uniformFirst = first;
        uniformEnd = end;
        uniformStep = step;
        uniformB = toB;
      }
      first = end;
    }
  }
  const WideColumns wideColumns{offsets,      weightOf,   wideWeights, blocks,  firstTail,
                                uniformFirst, uniformEnd, uniformStep, uniformB};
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
    // The rows the window reaches next (two when minifying by two or more).
    const int32_t reach = startY + tapsY;
    const auto prefetchAhead = [&](size_t lines) {
      return Prefetch{reach < plan.srcRows.count ? spanOf(reach) : nullptr,
                      twoAhead && reach + 1 < plan.srcRows.count ? spanOf(reach + 1) : nullptr,
                      spanBytes, lines};
    };
    if (wide) {
      // Rows past the first one that fails are left to the float path's own opacity.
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
      if (opaque) {
        std::array<int32_t, kMaxIntegerTaps + 1> v{};
        halfWeights(fixed.data(), tapsY, v.data());
        std::array<const int16_t*, kMaxIntegerTaps + 1> filtered{};
        for (int32_t t = 0; t < tapsY; ++t) {
          const int32_t fieldRow = startY + t;
          const int32_t slot = fieldRow % tapsY;
          int16_t* out = wideRing + static_cast<size_t>(slot) * 4 * width;
          if (opaqueRow[slot] != fieldRow) {
            const uint8_t* span = spanOf(fieldRow);
            if (firstTail < blocks) {
              std::memcpy(tail, span + static_cast<ptrdiff_t>(tailFrom) * kChannels,
                          static_cast<size_t>(spanCount - tailFrom) * kChannels);
            }
            filterWideRow(groups, adjacent, span, tail, wideColumns, out);
            opaqueRow[slot] = fieldRow;
          }
          filtered[t] = out;
        }
        // Pairs of rows; an odd count pairs the last row with itself at weight 0.
        filtered[tapsY] = filtered[tapsY - 1];
        const int32_t rowPairs = (tapsY + 1) / 2;
        alignas(32) __m256i pairWeights[(kMaxIntegerTaps + 1) / 2];
        for (int32_t p = 0; p < rowPairs; ++p) {
          pairWeights[p] = _mm256_set1_epi32(v[2 * p] | v[2 * p + 1] << 16);
        }
        Prefetch wideAhead = prefetchAhead(wideLines);  // writeWideRow's steps
        writeWideRow(filtered.data(), pairWeights, rowPairs, dstWidth, stream,
                     destinationFieldRow(plan, i), wideAhead);
        continue;
      }
    }
    if (twoTaps) {
      // Opacity of the two rows, once per row; both rows opaque where they have weight.
      bool opaque = true;
      for (int32_t t = 0; t < 2; ++t) {
        const int32_t fieldRow = startY + t;
        const int32_t slot = fieldRow % 2;
        if (seenRow[slot] != fieldRow) {
          ringOpaque[slot] = spanOpaque(spanOf(fieldRow), spanCount);
          seenRow[slot] = fieldRow;
        }
        if (fixed[t] != 0) opaque = opaque && ringOpaque[slot];
      }
      if (opaque) {
        const int16_t* filtered[2];
        for (int32_t t = 0; t < 2; ++t) {
          const int32_t fieldRow = startY + t;
          const int32_t slot = fieldRow % 2;
          int16_t* out = opaqueRing + static_cast<size_t>(slot) * 3 * width;
          if (opaqueRow[slot] != fieldRow) {
            pairRow(spanOf(fieldRow), spanCount, pairs, spanStride);
            filterOpaqueRow(pairs, spanStride, startX, weightPairs, width, out);
            opaqueRow[slot] = fieldRow;
          }
          filtered[t] = out;
        }
        const int32_t v1 = secondHalfWeight(fixed[1]);
        const int32_t next = startY + 2;
        const bool ahead = next < plan.srcRows.count && opaqueRow[next % 2] != next;
        writeOpaqueRow(filtered[0], kHalfOne - v1, filtered[1], v1, width, dstWidth, stream,
                       destinationFieldRow(plan, i), ahead ? spanOf(next) : nullptr,
                       ahead ? static_cast<size_t>(spanCount) * kChannels : 0);
        continue;
      }
    }
    bool opaque = true;
    for (int32_t t = 0; t < tapsY; ++t) {
      weightsY[t] = weightValue(fixed[t]);
      const int32_t fieldRow = startY + t;
      const int32_t slot = fieldRow % tapsY;
      float* filtered = ring + static_cast<size_t>(slot) * kChannels * width;
      if (ringRow[slot] != fieldRow) {
        if (pairedColumns) {
          uint32_t* high = paired + spanStride;
          ringOpaque[slot] = premultiplyPairs(spanOf(fieldRow), spanCount, paired, high);
          if (ringOpaque[slot]) {
            filterPairedRow<true>(paired, high, columns, filtered);
          } else {
            filterPairedRow<false>(paired, high, columns, filtered);
          }
        } else {
          ringOpaque[slot] = premultiplyRow(spanOf(fieldRow), spanCount, planes, spanStride);
          filterRow(planes, spanStride, columns, ringOpaque[slot], filtered);
        }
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
    uint8_t* dst = destinationFieldRow(plan, i);
    const uint32_t clear = plan.transparentWord;
    Prefetch ahead = prefetchAhead(floatLines);  // writeRow's steps
    if (tapsY == 2) {
      if (opaque) {
        writeRow<2, true>(rows, weightsY, tapsY, width, dstWidth, clear, dst, stream, ahead);
      } else {
        writeRow<2, false>(rows, weightsY, tapsY, width, dstWidth, clear, dst, stream, ahead);
      }
    } else if (opaque) {
      writeRow<0, true>(rows, weightsY, tapsY, width, dstWidth, clear, dst, stream, ahead);
    } else {
      writeRow<0, false>(rows, weightsY, tapsY, width, dstWidth, clear, dst, stream, ahead);
    }
  }
  if (stream) _mm_sfence();  // streamed lines are visible to other threads on return
}

}  // namespace rastermill::detail

#endif
