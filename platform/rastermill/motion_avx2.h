// What the AVX2 resampler's files share: the target attributes, the block width, the prefetch that
// the schedule (motion_avx2.cpp) sets up for each destination row, and the row writer that every
// path's loop stores through. The kernels' loops are in motion_avx2_float.cpp,
// motion_avx2_two_tap.cpp and motion_avx2_wide.cpp. Private to the library.
#pragma once

#include "simd/cpu_features.h"

#if defined(RASTERMILL_X86)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// Compiled for the baseline target; only the functions marked for AVX2 use it, and the library
// calls them only on a processor that has it.
#define RM_AVX2 __attribute__((target("avx2,fma")))
// Helpers that take or return vectors: always inlined, since a call passes them through memory
// (a larger caller once made the compiler outline them, and the opaque path lost a fifth).
// Row passes: out of line, so that each has the registers to itself.
#define RM_AVX2_ROW __attribute__((target("avx2,fma"), noinline))
#define RM_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline
// Lambdas of a loop's step: inlined too (as calls they took their closure and result through
// memory at every step).
#define RM_AVX2_LAMBDA __attribute__((target("avx2,fma"), always_inline))

namespace rastermill::detail::avx2 {

// Pixels per vector of one channel, and per vector of pixel words.
inline constexpr int32_t kLanes = 8;

inline size_t roundUpToLanes(size_t n) { return (n + kLanes - 1) & ~size_t{kLanes - 1}; }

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

// A destination row of count pixels in steps of kBlocks blocks of eight: step(x0, words) puts
// the pixel words of x0 .. x0 + 8 kBlocks - 1 in words[0 .. kBlocks - 1]; every whole step takes
// a prefetch step first. Streaming stores where asked and the row allows: 32 bytes at a time
// from a 32-byte boundary; 16 bytes off one, across the halves of a step's two blocks
// (streamStepsOffHalf) or 16 bytes at a time with single blocks. Plain stores otherwise, and the
// last pixels through a buffer: their step is computed whole (rows are padded to whole steps).
template <int kBlocks, typename Step>
RM_AVX2_INLINE void writeSteps(uint8_t* dst, size_t count, bool stream, Prefetch& ahead,
                               Step&& step) {
  constexpr size_t kStep = static_cast<size_t>(kBlocks) * kLanes;
  __m256i words[kBlocks];
  size_t x0 = 0;
  if (stream && reinterpret_cast<uintptr_t>(dst) % 32 == 0) {
    for (; x0 + kStep <= count; x0 += kStep) {
      ahead.step();
      step(x0, words);
      for (int b = 0; b < kBlocks; ++b) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x0 * 4) + b, words[b]);
      }
    }
  } else if (stream && reinterpret_cast<uintptr_t>(dst) % 16 == 0) {
    if constexpr (kBlocks == 2) {
      if (count >= kStep) {
        x0 = streamStepsOffHalf(dst, count, [&](size_t at, __m256i& a, __m256i& b) RM_AVX2_LAMBDA {
          ahead.step();
          step(at, words);
          a = words[0];
          b = words[1];
        });
      }
    } else {
      for (; x0 + kStep <= count; x0 += kStep) {
        ahead.step();
        step(x0, words);
        auto* at = reinterpret_cast<__m128i*>(dst + x0 * 4);
        _mm_stream_si128(at, _mm256_castsi256_si128(words[0]));
        _mm_stream_si128(at + 1, _mm256_extracti128_si256(words[0], 1));
      }
    }
  }
  for (; x0 + kStep <= count; x0 += kStep) {
    ahead.step();
    step(x0, words);
    for (int b = 0; b < kBlocks; ++b) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x0 * 4) + b, words[b]);
    }
  }
  if (x0 < count) {
    alignas(32) uint8_t last[kStep * 4];
    step(x0, words);
    for (int b = 0; b < kBlocks; ++b) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(last) + b, words[b]);
    }
    std::memcpy(dst + x0 * 4, last, (count - x0) * 4);
  }
}

}  // namespace rastermill::detail::avx2

#endif
