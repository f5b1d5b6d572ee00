/*
 * Writes a span either through the cache or by handing it to streamSpan with a small source object
 * that produces the bytes for any offset. PatternSpan repeats one pixel and CopySpan reads from
 * memory, so the alignment logic is shared by fill and copy. Neither function issues a fence: a
 * caller that streams must call storeFence afterwards.
 */
#include "spans.h"

#include <cstring>

namespace rastermill::simd {

namespace {

#if defined(RASTERMILL_X86)
// Byte i of the span is pixel[i % 4]: a block at offset k is the run of the pattern from k % 4.
struct PatternSpan {
  PatternSpan(uint8_t* to, const uint8_t pixel[4]) : dst(to) {
    // The 4 bytes beyond 32 leave room for block32 to load from a shifted start: the largest
    // shift, 3, reads pattern[3] to pattern[34].
    for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = pixel[i % 4];
  }
  void plain(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) dst[i] = pattern[i % 4];
  }
  // Keeps the pattern in phase when dst is unaligned: at = 13 loads from pattern[1], as byte 13 is
  // pixel[1].
  __m128i block16(size_t at) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + at % 4));
  }
  __attribute__((target("avx2"))) __m256i block32(size_t at) const {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + at % 4));
  }
  uint8_t* dst;
  alignas(32) uint8_t pattern[32 + 4];
};

struct CopySpan {
  void plain(size_t from, size_t to) const { std::memcpy(dst + from, src + from, to - from); }
  __m128i block16(size_t at) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
  }
  __attribute__((target("avx2"))) __m256i block32(size_t at) const {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
  }
  uint8_t* dst;
  const uint8_t* src;
};
#endif

}  // namespace

void fillSpan(uint8_t* dst, size_t bytes, const uint8_t pixel[4], Stores stores) {
#if defined(RASTERMILL_X86)
  if (stores != Stores::kCached) return streamSpan(dst, bytes, stores, PatternSpan(dst, pixel));
#else
  (void)stores;
#endif
  // memcpy: spans need not be 4-byte aligned.
  uint32_t word;
  std::memcpy(&word, pixel, sizeof word);
  // Whole pixels only: a remainder of 1 to 3 bytes stays unwritten.
  for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(dst + i, &word, sizeof word);
}

void copySpan(uint8_t* dst, const uint8_t* src, size_t bytes, Stores stores) {
#if defined(RASTERMILL_X86)
  if (stores != Stores::kCached) return streamSpan(dst, bytes, stores, CopySpan{dst, src});
#else
  (void)stores;
#endif
  std::memcpy(dst, src, bytes);
}

}  // namespace rastermill::simd
