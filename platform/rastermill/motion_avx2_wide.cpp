// RM_Motion's AVX2 wide opaque path: the integer arithmetic of motion_plan.h for minification,
// as the reference computes it. Horizontally, interleaved pixels, one byte shuffle and
// `vpmaddwd` per four taps and two columns; vertically, pairs of filtered rows interleaved and
// `vpmaddwd`, exact 32-bit sums, eight pixels per step.
#include "motion_avx2_wide.h"

#if defined(RASTERMILL_X86)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rastermill::detail::avx2 {

// Resamples opaque rows in two integer passes: source bytes times horizontal weights give 16-bit
// rows, and several of those times vertical weights give finished pixels. The constructor only
// reserves offsets; after Scratch::allocate the caller fills halfWeights, and buildWideColumns
// turns starts and weights into the table filterWideRow reads for each span. writeWideRow then
// needs nothing but the filtered rows and their vertical weights. The table points into the
// scratch, so it must not outlive it, and filterWideRow rewrites its tail buffer, so one table
// serves one call at a time.
WideArrays::WideArrays(Scratch& scratch, bool wide, size_t width, int32_t tapsX, int32_t spanCount)
    : blocks(wide ? width / 4 : 0),
      groups((tapsX + 3) / 4),
      // A block reads at most four taps per group past its last column's start.
      tailPixels(wide ? static_cast<size_t>(spanCount) + 4 * static_cast<size_t>(groups) + kLanes
                      : 0),
      offsetsAt(scratch.reserve<int32_t>(4 * blocks)),
      weightOfAt(scratch.reserve<int32_t>(blocks)),
      weightsAt(scratch.reserve<__m256i>(blocks * static_cast<size_t>(groups) * 4)),
      halfXAt(scratch.reserve<int32_t>(wide ? width * static_cast<size_t>(tapsX) : 0)),
      tailAt(scratch.reserve<uint8_t>(tailPixels * 4)) {}

int32_t* WideArrays::halfWeights(const Scratch& scratch) const {
  return scratch.at<int32_t>(halfXAt);
}

// Relies on starts that never decrease: the tail test looks at a block's last column alone, and
// once one block reads the tail all later ones do, with offsets that must not fall below tailFrom.
// The pairing is chosen first because offsets and weights are laid out in its lane order.
RM_AVX2 WideColumns buildWideColumns(const Scratch& scratch, const WideArrays& arrays,
                                     const int32_t* startX, int32_t tapsX, int32_t spanCount) {
  const size_t blocks = arrays.blocks;
  const int32_t groups = arrays.groups;
  const int32_t* halfX = arrays.halfWeights(scratch);
  int32_t* offsets = scratch.at<int32_t>(arrays.offsetsAt);
  int32_t* weightOf = scratch.at<int32_t>(arrays.weightOfAt);
  __m256i* wideWeights = scratch.at<__m256i>(arrays.weightsAt);
  uint8_t* tail = scratch.at<uint8_t>(arrays.tailAt);
  const size_t tailPixels = arrays.tailPixels;
  size_t firstTail = blocks;
  int32_t tailFrom = spanCount;
  // The pairing whose vectors most often take one whole load.
  size_t apart = 0, together = 0;
  for (size_t b = 0; b < blocks; ++b) {
    const int32_t* s = startX + 4 * b;
    // Halving with starts 0, 2, 4, 6 counts here: columns 0 and 2 are four pixels apart, and so
    // are 1 and 3. Quartering with starts 0, 4, 8, 12 counts in the next line instead.
    apart += s[2] == s[0] + 4 && s[3] == s[1] + 4;
    together += s[1] == s[0] + 4 && s[3] == s[2] + 4;
  }
  // A tie keeps the interleaved pairing, which needs no permute after the pack.
  const bool adjacent = together > apart;
  // A block reads at most four taps per group past its last column's start.
  for (size_t b = 0; b < blocks; ++b) {
    // Loads cover whole groups, not just the taps: 6 taps make 2 groups and 8 pixels read, so a
    // column starting at spanCount - 6 would read 2 pixels past the span although its own taps
    // fit.
    if (startX[4 * b + 3] + 4 * groups > spanCount) {
      firstTail = b;
      tailFrom = startX[4 * b];
      break;
    }
  }
  // Zeroed once is enough: filterWideRow copies the same number of pixels to the front each time,
  // so the rest stays zero.
  std::fill(tail, tail + tailPixels * 4, uint8_t{0});
  const int order[2][4] = {{0, 2, 1, 3}, {0, 1, 2, 3}};
  auto* lanes = reinterpret_cast<int32_t*>(wideWeights);
  const size_t blockLanes = static_cast<size_t>(groups) * 4 * kLanes;
  int32_t stored = 0;  // weight blocks kept
  for (size_t b = 0; b < blocks; ++b) {
    // Each block is written to the next free slot; if it equals the last one kept, stored does not
    // move and the next block overwrites it.
    int32_t* block = lanes + static_cast<size_t>(stored) * blockLanes;
    for (int j = 0; j < 4; ++j) {
      const size_t x = 4 * b + static_cast<size_t>(order[adjacent][j]);
      // Tail offsets count from the copy's first pixel: with tailFrom 90, a start of 93 becomes 3.
      offsets[4 * b + j] = startX[x] - (b >= firstTail ? tailFrom : 0);
      const int32_t* w = halfX + x * static_cast<size_t>(tapsX);
      for (int32_t g = 0; g < groups; ++g) {
        for (int32_t q = 0; q < 2; ++q) {
          const int32_t t = 4 * g + 2 * q;
          // Taps past tapsX get weight 0, so the extra pixels a group loads add nothing; with 6
          // taps these are taps 6 and 7.
          const int32_t w0 = t < tapsX ? w[t] : 0;
          const int32_t w1 = t + 1 < tapsX ? w[t + 1] : 0;
          // j / 2 picks vector A or B, q the tap pair and j % 2 the 128-bit half: in group 0, j =
          // 3 and q = 1 land in vector 3 from lane 4 on. filterWideRowOf reads the four vectors as
          // wg[0] to wg[3].
          int32_t* v =
              block + (static_cast<size_t>(g) * 4 + (j / 2) * 2 + q) * kLanes + (j % 2) * 4;
          // One pair serves b, g and r. Weights lie in 0 .. 2^14, so each fits a signed 16-bit
          // lane and the OR cannot disturb its neighbour.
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

  // The longest stretch of uniform blocks (at least two; none for most fractional scales).
  size_t uniformFirst = 0, uniformEnd = 0;
  int32_t uniformStep = 0, uniformB = 0;
  const auto whole = [&](size_t b) {
    const int32_t* o = offsets + 4 * b;
    return o[1] == o[0] + 4 && o[3] == o[2] + 4;
  };
  // Stops before the tail, whose offsets have another base; the bound also keeps o[4], the next
  // block's first offset, in range. Halving gives offsets 0, 4, 2, 6, then 8, 12, 10, 14: step 8,
  // toB 2.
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
  // Filled by position, so the order must match the declaration of WideColumns; swapping
  // uniformFirst and uniformEnd would still compile.
  return {offsets, weightOf, wideWeights, blocks,       groups,     adjacent,    firstTail,
          tail,    tailFrom, spanCount,   uniformFirst, uniformEnd, uniformStep, uniformB};
}

namespace {

RM_AVX2_INLINE __m256i loadTwoHalves(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Horizontal pass of one opaque source span: four 16-bit values per column (b g r, then 0),
// 7 fraction bits, columns in order.
template <int kGroups, bool kAdjacent>
RM_AVX2_ROW void filterWideRowOf(const uint8_t* span, const uint8_t* tail, const WideColumns& c,
                                 int16_t* out) {
  // An index of -1 writes a zero byte, widening each chosen byte to 16 bits, so that vpmaddwd adds
  // two taps of one channel into one 32-bit lane. The shuffle stays within 128-bit halves, hence
  // the pattern twice.
  const __m256i taps01 = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, -1, -1, -1, -1,
                                          0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, -1, -1, -1, -1);
  const __m256i taps23 =
      _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, -1, -1, -1, -1, 8, -1, 12, -1,
                       9, -1, 13, -1, 10, -1, 14, -1, -1, -1, -1, -1);
  // Half a unit for the shift by 7. A full 255 gives (255 * 16384 + 64) >> 7 = 32640, which still
  // fits the signed lanes of the vertical vpmaddwd.
  const __m256i half = _mm256_set1_epi32(64);
  const int32_t* const offsets = c.offsets;
  const int32_t* const weightOf = c.weightOf;
  const __m256i* const weights = c.weights;
  const size_t blocks = c.blocks;
  const size_t firstTail = c.firstTail;
  // Both vectors' sums of one block, rounded and packed into its sixteen values.
  const auto finish = [&](__m256i sumA, __m256i sumB, size_t b) RM_AVX2 {
    // The pack works per 128-bit half and gives A low, B low, A high, B high: columns 0, 1, 2, 3
    // for the interleaved pairing.
    __m256i h = _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(sumA, half), 7),
                                    _mm256_srli_epi32(_mm256_add_epi32(sumB, half), 7));
    // Here the pack leaves columns 0, 2, 1, 3; 0xD8 swaps the middle two.
    if constexpr (kAdjacent) h = _mm256_permute4x64_epi64(h, 0xD8);
    // An aligned store, so out must lie on a 32-byte boundary.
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
    // If the second column starts four pixels after the first, the 32 bytes at a0 + 16 * g hold
    // group g of both, 16 bytes each.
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
  // Without a uniform stretch both bounds are 0, and the last loop takes all blocks.
  for (; b < c.uniformFirst; ++b) block(b);
  if (b < c.uniformEnd) {
    // Blocks alike but for their place (the inner blocks of an integer ratio): whole loads at a
    // fixed step, the weights held in registers.
    __m256i w[kGroups * 4];
    for (int i = 0; i < kGroups * 4; ++i) {
      w[i] = weights[static_cast<size_t>(weightOf[b]) * kGroups * 4 + static_cast<size_t>(i)];
    }
    // Uniform blocks end before firstTail, so the span is the right base and one moving pointer
    // replaces the offset lookups.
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
// Eight destination pixels of the wide opaque path: exact 32-bit sums over pairs of rows
// (interleaved 16-bit values, `vpmaddwd` with the pair's weights), rounded once, alpha 255.
template <int kPairs>
RM_AVX2_INLINE __m256i combineWideBlock(const int16_t* const* rows, const __m256i* weights,
                                        int32_t pairs, size_t x0) {
  const int32_t count = kPairs > 0 ? kPairs : pairs;
  __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                    _mm256_setzero_si256()};
  for (int32_t p = 0; p < count; ++p) {
    // Four values per pixel, read with aligned loads: rows must be 32-byte aligned and x0 a
    // multiple of 4.
    const int16_t* r0 = rows[2 * p] + 4 * x0;
    const int16_t* r1 = rows[2 * p + 1] + 4 * x0;
    for (int j = 0; j < 2; ++j) {
      const __m256i h0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r0 + 16 * j));
      const __m256i h1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r1 + 16 * j));
      // Interleaving sets each value of r0 beside its counterpart in r1, so vpmaddwd yields v0 *
      // h0 + v1 * h1 per channel, unrounded.
      acc[2 * j] = _mm256_add_epi32(acc[2 * j],
                                    _mm256_madd_epi16(_mm256_unpacklo_epi16(h0, h1), weights[p]));
      acc[2 * j + 1] = _mm256_add_epi32(
          acc[2 * j + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(h0, h1), weights[p]));
    }
  }
  // 7 horizontal and 14 vertical fraction bits make 21; this is half a unit. Full white gives
  // (32640 * 16384 + 2^20) >> 21 = 255.
  const __m256i half = _mm256_set1_epi32(1 << 20);
  __m256i c[2];
  for (int j = 0; j < 2; ++j) {
    // This pack undoes the split by unpacklo and unpackhi within each half, so c[j] holds its four
    // pixels in order.
    c[j] = _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(acc[2 * j], half), 21),
                               _mm256_srli_epi32(_mm256_add_epi32(acc[2 * j + 1], half), 21));
  }
  // 64-bit pairs of pixels 0-1, 4-5 | 2-3, 6-7 after the byte pack.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(c[0], c[1]), 0xD8);
  // The fourth value was weighted 0 horizontally, so its byte is 0 here and the OR makes it 255.
  return _mm256_or_si256(bytes, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

template <int kPairs>
RM_AVX2_ROW void writeWideRowOf(const int16_t* const* rows, const __m256i* weights, int32_t pairs,
                                int32_t width, bool stream, uint8_t* dst, Prefetch ahead) {
  // A known count of pairs: rows and weights as locals, out of reach of the stores (as in the
  // float path's rows).
  constexpr int kLocal = kPairs > 0 ? kPairs : 1;
  // With kPairs 0 these stay unused, and kLocal is 1 because an array cannot have length 0.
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
  // Each step reads eight pixels of every row from x0, so the rows must be filled as far as the
  // last step reaches.
  writeSteps<1>(dst, static_cast<size_t>(width), stream, ahead,
                [&](size_t x0, __m256i words[1]) RM_AVX2_LAMBDA {
                  words[0] = combineWideBlock<kPairs>(rows, weights, pairs, x0);
                });
}

}  // namespace

RM_AVX2 void filterWideRow(const uint8_t* span, const WideColumns& c, int16_t* out) {
  // The tail holds pixels of the current span, so it has to be refreshed before every filtering
  // that has tail blocks.
  if (c.firstTail < c.blocks) {
    std::memcpy(c.tail, span + static_cast<ptrdiff_t>(c.tailFrom) * kChannels,
                static_cast<size_t>(c.spanCount - c.tailFrom) * kChannels);
  }
  const uint8_t* tail = c.tail;
  // The key joins both template arguments: 3 groups with the adjacent pairing give 7. Groups must
  // be 1 to 4, which kMaxIntegerTaps guarantees for 1 to 16 taps; the default is 4 groups,
  // adjacent.
  switch (c.groups * 2 + (c.adjacent ? 1 : 0)) {
    case 2:
      return filterWideRowOf<1, false>(span, tail, c, out);
    case 3:
      return filterWideRowOf<1, true>(span, tail, c, out);
    case 4:
      return filterWideRowOf<2, false>(span, tail, c, out);
    case 5:
      return filterWideRowOf<2, true>(span, tail, c, out);
    case 6:
      return filterWideRowOf<3, false>(span, tail, c, out);
    case 7:
      return filterWideRowOf<3, true>(span, tail, c, out);
    case 8:
      return filterWideRowOf<4, false>(span, tail, c, out);
    default:
      return filterWideRowOf<4, true>(span, tail, c, out);
  }
}

RM_AVX2 void writeWideRow(const int16_t* const* rows, const int32_t* weights, int32_t taps,
                          int32_t width, uint8_t* dst, bool stream, const Prefetch& ahead) {
  // Pairs of rows; an odd count pairs the last row with itself at weight 0.
  std::array<const int16_t*, kMaxIntegerTaps + 1> paired{};
  std::array<int32_t, kMaxIntegerTaps + 1> v{};
  std::copy_n(rows, taps, paired.begin());
  std::copy_n(weights, taps, v.begin());
  // With 5 taps, slot 5 repeats row 4 and v[5] stays 0: the row is loaded but adds nothing. An
  // even count leaves this slot unread, and the extra array element gives it room at 16 taps.
  paired[static_cast<size_t>(taps)] = rows[taps - 1];
  const int32_t pairs = (taps + 1) / 2;
  alignas(32) __m256i pairWeights[(kMaxIntegerTaps + 1) / 2];
  for (int32_t p = 0; p < pairs; ++p) {
    pairWeights[p] = _mm256_set1_epi32(v[2 * p] | v[2 * p + 1] << 16);
  }
  // 3 or 4 taps and 7 or 8 taps get loops of fixed length; other counts pass 0 and loop over pairs
  // at run time, with the same arithmetic.
  switch (pairs) {
    case 2:
      return writeWideRowOf<2>(paired.data(), pairWeights, pairs, width, stream, dst, ahead);
    case 4:
      return writeWideRowOf<4>(paired.data(), pairWeights, pairs, width, stream, dst, ahead);
    default:
      return writeWideRowOf<0>(paired.data(), pairWeights, pairs, width, stream, dst, ahead);
  }
}

}  // namespace rastermill::detail::avx2

#endif
