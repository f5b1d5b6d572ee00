// RM_Motion's AVX2 float path: the reference kernel's operations, in the same order, on eight
// pixels at a time, so that every byte comes out the same (rastermill_motion_kernels_test holds
// it to that).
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
#include "motion_avx2_float.h"

#if defined(RASTERMILL_X86)

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "motion_plan.h"
#include "rastermill_internal.h"

namespace rastermill::detail::avx2 {
namespace {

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
  const auto block = [&](size_t x0) RM_AVX2_LAMBDA {
    return combineBlock<kTaps, kOpaque>(blockRows, blockWeights, taps, planeStride, x0,
                                        toColourOpaque, transparent);
  };
  writeSteps<2>(dst, static_cast<size_t>(width), stream, ahead,
                [&](size_t x0, __m256i words[2]) RM_AVX2_LAMBDA {
                  words[0] = block(x0);
                  words[1] = block(x0 + kLanes);
                });
}

}  // namespace

RM_AVX2 bool filterFloatRow(const uint8_t* src, const FloatSpan& span, const Columns& c,
                            float* out) {
  if (c.taps == 2) {
    uint32_t* high = span.paired + span.stride;
    const bool opaque = premultiplyPairs(src, span.count, span.paired, high);
    if (opaque) {
      filterPairedRow<true>(span.paired, high, c, out);
    } else {
      filterPairedRow<false>(span.paired, high, c, out);
    }
    return opaque;
  }
  const bool opaque = premultiplyRow(src, span.count, span.planes, span.stride);
  filterRow(span.planes, span.stride, c, opaque, out);
  return opaque;
}

RM_AVX2 void writeFloatRow(const float* const* rows, const float* weights, int32_t taps,
                           size_t planeStride, int32_t width, uint32_t transparentWord, bool opaque,
                           uint8_t* dst, bool stream, const Prefetch& ahead) {
  if (taps == 2) {
    if (opaque)
      return writeRow<2, true>(rows, weights, taps, planeStride, width, transparentWord, dst,
                               stream, ahead);
    return writeRow<2, false>(rows, weights, taps, planeStride, width, transparentWord, dst, stream,
                              ahead);
  }
  if (opaque)
    return writeRow<0, true>(rows, weights, taps, planeStride, width, transparentWord, dst, stream,
                             ahead);
  writeRow<0, false>(rows, weights, taps, planeStride, width, transparentWord, dst, stream, ahead);
}

}  // namespace rastermill::detail::avx2

#endif
