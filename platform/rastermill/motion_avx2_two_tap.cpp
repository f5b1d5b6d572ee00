// RM_Motion's AVX2 opaque two-tap path: the integer arithmetic of motion_plan.h, as the reference
// computes it, sixteen destination pixels per step. Horizontally, 32-bit pairs of neighbouring
// bytes per plane and `vpmaddwd`; vertically 16-bit rows and `vpmulhrsw`.
#include "motion_avx2_two_tap.h"

#if defined(RASTERMILL_X86)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "motion_plan.h"

namespace rastermill::detail::avx2 {
namespace {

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

}  // namespace

RM_AVX2 void filterTwoTapRow(const uint8_t* src, const TwoTapColumns& c, int16_t* out) {
  pairRow(src, c.count, c.pairs, c.pairStride);
  filterOpaqueRow(c.pairs, c.pairStride, c.start, c.weightPairs, c.width, out);
}

RM_AVX2_ROW void writeTwoTapRow(const int16_t* row0, int32_t v0, const int16_t* row1, int32_t v1,
                                size_t planeStride, int32_t width, uint8_t* dst, bool stream,
                                const Prefetch& ahead) {
  // The prefetch as a local: the stores through dst cannot reach it.
  Prefetch next = ahead;
  const __m256i w0 = _mm256_set1_epi16(static_cast<int16_t>(v0));
  const __m256i w1 = _mm256_set1_epi16(static_cast<int16_t>(v1));
  writeSteps<2>(dst, static_cast<size_t>(width), stream, next,
                [&](size_t x0, __m256i words[2]) RM_AVX2_LAMBDA {
                  combineOpaqueBlock(row0, row1, planeStride, x0, w0, w1, words);
                });
}

}  // namespace rastermill::detail::avx2

#endif
