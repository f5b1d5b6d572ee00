// Spans of bytes written with the stores of a Stores kind, and the two that most callers want: a
// fill with a four-byte pattern and a copy. Streaming stores take the whole aligned blocks of a
// span; plain stores its ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu_features.h"
#include "stores.h"

#if defined(RASTERMILL_X86)
#include <immintrin.h>
#endif

namespace rastermill::simd {

// bytes bytes at dst (a pixel start) with the pattern pixel[i % 4]: one 32-bit store per pixel
// when cached (bytes a multiple of 4 then), streaming stores otherwise. A kind the processor lacks
// is the caller's to avoid (storesAvailable).
void fillSpan(uint8_t* dst, size_t bytes, const uint8_t pixel[4], Stores stores);

// bytes bytes from src to dst (not overlapping); std::memcpy when cached.
void copySpan(uint8_t* dst, const uint8_t* src, size_t bytes, Stores stores);

#if defined(RASTERMILL_X86)

// Bytes from p to the next 16-byte boundary.
inline size_t bytesToBoundary16(const void* p) {
  return (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
}

// Writes bytes 0 .. bytes - 1 of the span at dst: streaming stores for the whole blocks, plain
// stores only up to the first 16-byte boundary and after the last block (lines written both ways
// are slow to stream into). With 32-byte stores one 16-byte block first reaches 32-byte
// alignment, and one more follows the last 32-byte block where it fits.
//
// Span gives the bytes at offsets from dst: plain(from, to) stores from .. to - 1 itself;
// block16(at) and block32(at) (compiled for AVX2) are the vectors of the bytes at `at`. It is
// taken by value: a copy that nothing else can reach stays in registers, where the caller's
// would be read again after every store (a store may alias it).
template <typename Span>
void streamSpan16(uint8_t* dst, size_t bytes, Span span) {
  size_t i = bytesToBoundary16(dst) < bytes ? bytesToBoundary16(dst) : bytes;
  span.plain(0, i);
  for (; i + 16 <= bytes; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), span.block16(i));
  }
  span.plain(i, bytes);
}

template <typename Span>
__attribute__((target("avx2"))) void streamSpan32(uint8_t* dst, size_t bytes, Span span) {
  size_t i = bytesToBoundary16(dst) < bytes ? bytesToBoundary16(dst) : bytes;
  span.plain(0, i);
  if (i + 16 <= bytes && reinterpret_cast<uintptr_t>(dst + i) % 32 != 0) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), span.block16(i));
    i += 16;
  }
  for (; i + 32 <= bytes; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), span.block32(i));
  }
  if (i + 16 <= bytes) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), span.block16(i));
    i += 16;
  }
  span.plain(i, bytes);
}

// One of the two by the kind (a streaming one).
template <typename Span>
void streamSpan(uint8_t* dst, size_t bytes, Stores stores, const Span& span) {
  if (stores == Stores::kStream32) {
    streamSpan32(dst, bytes, span);
  } else {
    streamSpan16(dst, bytes, span);
  }
}

#endif

}  // namespace rastermill::simd
