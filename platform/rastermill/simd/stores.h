// How an area is stored: through the cache, or with streaming stores, which write whole lines
// without reading them first and leave the cache to what is read next. The bytes are the same.
#pragma once

#include <cstdint>

namespace rastermill::simd {

// Streaming stores of 16 bytes (SSE2) or 32 bytes (AVX2; on the processors measured, twice the
// rate of 16-byte ones).
enum class Stores { kCached, kStream16, kStream32 };

// Areas of at least this many bytes are written with streaming stores: far beyond the share of
// the last-level cache that one of several frames rendered in parallel has, so they would leave
// the cache before anything reads them.
inline constexpr int64_t kStreamingBytes = int64_t{4} << 20;

// Whether a feature word allows the stores (kCached always).
bool storesAvailable(Stores stores, uint32_t features);

// The stores for an area of this many bytes: the widest streaming stores the features allow from
// kStreamingBytes on, cached stores below (or where streaming is masked).
Stores storesFor(int64_t bytes, uint32_t features);

// Streamed lines are visible to other threads once this returns (the caller streamed).
void storeFence();

}  // namespace rastermill::simd
