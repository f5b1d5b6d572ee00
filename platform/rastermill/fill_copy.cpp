// RM_FillWithTransparentBlack and RM_CopyMemory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RM_STREAM_WIDE 1
#endif

#include "rastermill.h"
#include "rastermill_internal.h"

namespace rastermill::detail {

bool transparentBlack(int32_t formatCode, uint8_t pixel[4]) {
  switch (formatCode) {
    case RM_FORMAT_BGRA:
      pixel[0] = 0;
      pixel[1] = 0;
      pixel[2] = 0;
      pixel[3] = 0;
      return true;
    case RM_FORMAT_VUYA:
      pixel[0] = 128;
      pixel[1] = 128;
      pixel[2] = 16;
      pixel[3] = 0;
      return true;
    default:
      return false;
  }
}

namespace {

// One 32-bit pattern store per pixel; memcpy because rows need not be 4-byte aligned.
void fillRow(uint8_t* row, int64_t width, uint32_t pattern) {
  for (int64_t x = 0; x < width; ++x) {
    std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &pattern, sizeof pattern);
  }
}

#if defined(__SSE2__)
// bytes pixels at p with streaming stores, which write whole lines without reading them first
// and do not displace the cache; the unaligned head and tail take plain stores.
void streamRun(uint8_t* p, size_t bytes, const uint8_t pixel[4]) {
  const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
  for (size_t j = 0; j < head; ++j) p[j] = pixel[j % 4];
  alignas(16) uint8_t lanes[16];
  for (size_t j = 0; j < 16; ++j) lanes[j] = pixel[(head + j) % 4];
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  size_t i = head;
  for (; i + 64 <= bytes; i += 64) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), v);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 16), v);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 32), v);
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i + 48), v);
  }
  for (; i + 16 <= bytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), v);
  for (; i < bytes; ++i) p[i] = pixel[i % 4];  // i % 4 is the pixel phase: p is a pixel start
}
#endif

#if defined(RM_STREAM_WIDE)
// streamRun with 32-byte streaming stores: on the processors measured they write a frame in
// about half the time that 16-byte ones take. Plain stores only up to the first 16-byte
// boundary and after the last block (lines written both ways are slow to stream into); a
// 16-byte store reaches 32-byte alignment.
__attribute__((target("avx2"))) void streamRunWide(uint8_t* p, size_t bytes,
                                                   const uint8_t pixel[4]) {
  const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
  for (size_t j = 0; j < head; ++j) p[j] = pixel[j % 4];
  alignas(32) uint8_t lanes[32];
  for (size_t j = 0; j < 32; ++j) lanes[j] = pixel[(head + j) % 4];
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
  size_t i = head;
  // The pattern repeats every 4 bytes, so every 16-byte step of v holds it in phase.
  if (i + 16 <= bytes && reinterpret_cast<uintptr_t>(p + i) % 32 != 0) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), _mm256_castsi256_si128(v));
    i += 16;
  }
  for (; i + 64 <= bytes; i += 64) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p + i), v);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(p + i + 32), v);
  }
  for (; i + 32 <= bytes; i += 32) _mm256_stream_si256(reinterpret_cast<__m256i*>(p + i), v);
  if (i + 16 <= bytes) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p + i), _mm256_castsi256_si128(v));
    i += 16;
  }
  for (; i < bytes; ++i) p[i] = pixel[i % 4];
}
#endif

}  // namespace

bool streamsStores(int64_t bytes) { return bytes >= kStreamingBytes; }

bool storesAvailable(Stores stores) {
  switch (stores) {
    case Stores::kCached:
      return true;
    case Stores::kStream16:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Stores::kStream32:
#if defined(RM_STREAM_WIDE)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

Stores largeAreaStores() {
  if (storesAvailable(Stores::kStream32)) return Stores::kStream32;
  return storesAvailable(Stores::kStream16) ? Stores::kStream16 : Stores::kCached;
}

int32_t fillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width, int32_t height,
                                 int32_t formatCode, Stores stores) {
  uint8_t pixel[4];
  if (!transparentBlack(formatCode, pixel)) return RM_ERR_BAD_FORMAT;
  if (data == nullptr || width < 0 || height < 0) return RM_ERR_BAD_ARGUMENT;
  uint32_t pattern;
  std::memcpy(&pattern, pixel, sizeof pattern);
  auto* base = static_cast<uint8_t*>(data);
  const int64_t rowWidth = int64_t{width} * 4;
  // Rows that touch (either direction) are one run from the lowest address: one pass.
  const bool contiguous = height > 1 && (rowBytes == rowWidth || -int64_t{rowBytes} == rowWidth);
  uint8_t* first = base;
  int64_t runs = height;
  int64_t runPixels = width;
  ptrdiff_t step = rowBytes;
  if (contiguous) {
    if (rowBytes < 0) first = base + static_cast<ptrdiff_t>(height - 1) * rowBytes;
    runs = 1;
    runPixels = int64_t{width} * height;
    step = 0;
  }
  if (!storesAvailable(stores)) stores = Stores::kCached;
#if defined(__SSE2__)
  if (stores != Stores::kCached) {
    for (int64_t r = 0; r < runs; ++r) {
      uint8_t* run = first + static_cast<ptrdiff_t>(r) * step;
      const auto bytes = static_cast<size_t>(runPixels) * 4;
#if defined(RM_STREAM_WIDE)
      if (stores == Stores::kStream32) {
        streamRunWide(run, bytes, pixel);
        continue;
      }
#endif
      streamRun(run, bytes, pixel);
    }
    _mm_sfence();  // streamed lines are visible to other threads before the call returns
    return RM_OK;
  }
#endif
  for (int64_t r = 0; r < runs; ++r) {
    // Negative row bytes walk up in memory: pointer-width arithmetic either way.
    fillRow(first + static_cast<ptrdiff_t>(r) * step, runPixels, pattern);
  }
  return RM_OK;
}

}  // namespace rastermill::detail

extern "C" {

int32_t RM_FillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width, int32_t height,
                                    int32_t formatCode) {
  using namespace rastermill::detail;
  const bool large = width > 0 && height > 0 && streamsStores(int64_t{width} * 4 * height);
  return fillWithTransparentBlack(data, rowBytes, width, height, formatCode,
                                  large ? largeAreaStores() : Stores::kCached);
}

int32_t RM_CopyMemory(void* destination, const void* source, int64_t byteCount) {
  if (byteCount <= 0) return RM_OK;
  if (destination == nullptr || source == nullptr) return RM_ERR_BAD_ARGUMENT;
  if constexpr (sizeof(size_t) < sizeof(int64_t)) {
    if (static_cast<uint64_t>(byteCount) > SIZE_MAX) return RM_ERR_BAD_ARGUMENT;
  }
  std::memcpy(destination, source, static_cast<size_t>(byteCount));
  return RM_OK;
}

}  // extern "C"
