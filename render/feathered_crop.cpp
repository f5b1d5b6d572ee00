#include "feathered_crop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CROP_STREAM_WIDE 1
#define CROP_AVX2 __attribute__((target("avx2")))
#endif

#include "rastermill.h"
#include "running_factor.h"

namespace crop {

namespace {

static_assert(std::endian::native == std::endian::little,
              "pixels are read as little-endian words with alpha in the top byte");

// trunc toward zero; saturates instead of the undefined conversion of NaN or out-of-range values.
int32_t truncToInt32(float value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

bool isWhole(float value) { return std::floor(value) == value; }

float atLeastZero(float value) { return value > 0.0f ? value : 0.0f; }

void putPixel(const uint8_t* sourceRow, uint8_t* destinationRow, int64_t x, float factor) {
  uint32_t pixel;
  std::memcpy(&pixel, sourceRow + 4 * x, sizeof pixel);
  pixel = scaleAlpha(pixel, factor);
  std::memcpy(destinationRow + 4 * x, &pixel, sizeof pixel);
}

// Frames of at least this many bytes are written with streaming stores, like the fill before
// the kernel: they outgrow the cache, so streaming saves reading each line before writing it
// and leaves the cache to the source rows.
constexpr int64_t kStreamingBytes = int64_t{4} << 20;

#if defined(__SSE2__)
// Whole blocks of four pixels from x (16-byte aligned in the destination) while they fit before
// end, with streaming stores that compute exactly scaleAlpha (max, min and truncation are its
// selects and cast); returns the first pixel not written.
int64_t scaleBlocks(const uint8_t* sourceRow, uint8_t* destinationRow, int64_t begin, int64_t x,
                    int64_t end, float rowFactor, const float* factors) {
  const __m128 one = _mm_set1_ps(1.0f), rowF = _mm_set1_ps(rowFactor);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (; x + 4 <= end; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceRow + 4 * x));
    const __m128 f =
        _mm_mul_ps(rowF, factors != nullptr ? _mm_loadu_ps(factors + (x - begin)) : one);
    __m128 product = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 24)), f);
    product = _mm_max_ps(product, zero);  // product > 0 ? product : 0, NaN to 0
    product = _mm_min_ps(product, top);   // product < 255 ? product : 255
    const __m128i alpha = _mm_slli_epi32(_mm_cvttps_epi32(product), 24);
    _mm_stream_si128(reinterpret_cast<__m128i*>(destinationRow + 4 * x),
                     _mm_or_si128(_mm_and_si128(v, colour), alpha));
  }
  return x;
}
#endif

#if defined(CROP_STREAM_WIDE)
// scaleBlocks with blocks of eight pixels and 32-byte stores, from x 32-byte aligned.
CROP_AVX2 int64_t scaleWideBlocks(const uint8_t* sourceRow, uint8_t* destinationRow, int64_t begin,
                                  int64_t x, int64_t end, float rowFactor, const float* factors) {
  const __m256 one = _mm256_set1_ps(1.0f), rowF = _mm256_set1_ps(rowFactor);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  for (; x + 8 <= end; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sourceRow + 4 * x));
    const __m256 f =
        _mm256_mul_ps(rowF, factors != nullptr ? _mm256_loadu_ps(factors + (x - begin)) : one);
    __m256 product = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24)), f);
    product = _mm256_max_ps(product, zero);
    product = _mm256_min_ps(product, top);
    const __m256i alpha = _mm256_slli_epi32(_mm256_cvttps_epi32(product), 24);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(destinationRow + 4 * x),
                        _mm256_or_si256(_mm256_and_si256(v, colour), alpha));
  }
  return x;
}
#endif

// Pixels begin .. end-1 of a row, alpha scaled by rowFactor * factors[x - begin] (factors null:
// by rowFactor * 1). Streaming stores take the aligned blocks; the pixels before the first and
// after the last take plain ones. Lines written both ways are slow to stream into, so the plain
// stores are kept to what 16-byte alignment needs: a block of four reaches 32-byte alignment.
void scaleSpan(const uint8_t* sourceRow, uint8_t* destinationRow, int64_t begin, int64_t end,
               float rowFactor, const float* factors, Stores stores) {
  const auto factorAt = [&](int64_t x) {
    return factors != nullptr ? rowFactor * factors[x - begin] : rowFactor * 1.0f;
  };
  int64_t x = begin;
#if defined(__SSE2__)
  if (stores != Stores::kCached && reinterpret_cast<uintptr_t>(destinationRow) % 4 == 0) {
    for (; x < end && reinterpret_cast<uintptr_t>(destinationRow + 4 * x) % 16 != 0; ++x) {
      putPixel(sourceRow, destinationRow, x, factorAt(x));
    }
#if defined(CROP_STREAM_WIDE)
    if (stores == Stores::kStreamingWide) {
      if (reinterpret_cast<uintptr_t>(destinationRow + 4 * x) % 32 != 0) {
        x = scaleBlocks(sourceRow, destinationRow, begin, x, std::min(end, x + 4), rowFactor,
                        factors);
      }
      x = scaleWideBlocks(sourceRow, destinationRow, begin, x, end, rowFactor, factors);
    }
#endif
    x = scaleBlocks(sourceRow, destinationRow, begin, x, end, rowFactor, factors);
  }
#else
  (void)stores;
#endif
  for (; x < end; ++x) putPixel(sourceRow, destinationRow, x, factorAt(x));
}

// Streamed lines are visible to other threads once the kernel returns, by any exit.
struct StoreFence {
  bool streamed;
  explicit StoreFence(bool stream) : streamed(stream) {}
  StoreFence(const StoreFence&) = delete;
  StoreFence& operator=(const StoreFence&) = delete;
  ~StoreFence() {
#if defined(__SSE2__)
    if (streamed) _mm_sfence();
#endif
  }
};

// The widest streaming stores this processor has, for frames of kStreamingBytes and up.
Stores largeFrameStores() {
  if (storesAvailable(Stores::kStreamingWide)) return Stores::kStreamingWide;
  return storesAvailable(Stores::kStreaming) ? Stores::kStreaming : Stores::kCached;
}

#if defined(__SSE2__)
// Copies whole 16-byte blocks from i (16-byte aligned in the destination) while they fit in
// bytes, with streaming stores; returns the first byte not copied.
int64_t copyBlocks(uint8_t* destination, const uint8_t* source, int64_t i, int64_t bytes) {
  for (; i + 64 <= bytes; i += 64) {
    for (int k = 0; k < 64; k += 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + k)));
    }
  }
  for (; i + 16 <= bytes; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
  }
  return i;
}
#endif

#if defined(CROP_STREAM_WIDE)
// copyBlocks with 32-byte blocks, from i 32-byte aligned in the destination.
CROP_AVX2 int64_t copyWideBlocks(uint8_t* destination, const uint8_t* source, int64_t i,
                                 int64_t bytes) {
  for (; i + 64 <= bytes; i += 64) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(destination + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i)));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(destination + i + 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 32)));
  }
  for (; i + 32 <= bytes; i += 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(destination + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i)));
  }
  return i;
}
#endif

// Plain copies before the first 16-byte boundary and after the last block, as in scaleSpan.
void copySpan(uint8_t* destination, const uint8_t* source, int64_t bytes, Stores stores) {
#if defined(__SSE2__)
  if (stores != Stores::kCached) {
    const int64_t head =
        std::min<int64_t>(bytes, (16 - reinterpret_cast<uintptr_t>(destination) % 16) % 16);
    std::memcpy(destination, source, static_cast<size_t>(head));
    int64_t i = head;
#if defined(CROP_STREAM_WIDE)
    if (stores == Stores::kStreamingWide) {
      if (reinterpret_cast<uintptr_t>(destination + i) % 32 != 0) {
        i = copyBlocks(destination, source, i, std::min(bytes, i + 16));
      }
      i = copyWideBlocks(destination, source, i, bytes);
    }
#endif
    i = copyBlocks(destination, source, i, bytes);
    std::memcpy(destination + i, source + i, static_cast<size_t>(bytes - i));
    return;
  }
#else
  (void)stores;
#endif
  RM_CopyMemory(destination, source, bytes);
}

// Ramp factors are the same in every row: the first columns of each ramp are worked out once per
// call (on the stack), which takes the serial chain of additions out of the row loop.
constexpr int64_t kCachedRampColumns = 256;

// The column walk is the same in every row; only the row factor differs. Everything that does
// not depend on the row is worked out once, including the running factor across columns that
// lie outside the area.
struct ColumnPlan {
  int64_t width;
  int64_t firstColumn;
  bool leftCut;
  float leftCover;
  int64_t leftRampVisible;
  int64_t middleStart;
  int64_t rightStart;
  int64_t endColumn;
  bool rightCut;
  float rightCover;
  float startX;
  float stepX;
  int64_t rightVisibleStart;
  float runAtRightVisible;
  float runAfterRight;
  int64_t leftCached;
  float runAfterLeftCached;
  int64_t rightCached;
  float runAfterRightCached;
  std::array<float, kCachedRampColumns> leftFactors;
  std::array<float, kCachedRampColumns> rightFactors;
};

ColumnPlan planColumns(int64_t width, int64_t firstColumn, bool leftCut, float leftCover,
                       int64_t nLeft, int64_t endColumn, int64_t nRight, bool rightCut,
                       float rightCover, float startX, float stepX) {
  ColumnPlan p{};
  p.width = width;
  p.firstColumn = firstColumn;
  p.leftCut = leftCut;
  p.leftCover = leftCover;
  p.endColumn = endColumn;
  p.rightCut = rightCut;
  p.rightCover = rightCover;
  p.startX = startX;
  p.stepX = stepX;

  int64_t x = firstColumn;
  float run = startX;
  int64_t leftRamp = nLeft;
  if (leftCut) {
    run = raise(run, stepX);
    ++x;
    --leftRamp;
  }
  leftRamp = std::max<int64_t>(leftRamp, 0);
  p.leftRampVisible = std::clamp<int64_t>(width - x, 0, leftRamp);
  p.leftCached = std::min(p.leftRampVisible, kCachedRampColumns);
  for (int64_t i = 0; i < p.leftCached; ++i) {
    p.leftFactors[i] = run;
    run = raise(run, stepX);
  }
  p.runAfterLeftCached = run;
  run = raiseRepeatedly(run, stepX, leftRamp - p.leftCached);
  p.middleStart = x + leftRamp;

  p.rightStart = endColumn - std::max<int64_t>(nRight, 0);
  const int64_t hidden = p.rightStart < 0 ? std::min(-p.rightStart, endColumn - p.rightStart) : 0;
  p.rightVisibleStart = p.rightStart + hidden;
  p.runAtRightVisible = lowerRepeatedly(run, stepX, hidden);
  const int64_t rightVisible = endColumn - p.rightVisibleStart;
  p.rightCached = std::clamp<int64_t>(rightVisible, 0, kCachedRampColumns);
  run = p.runAtRightVisible;
  for (int64_t i = 0; i < p.rightCached; ++i) {
    run = lower(run, stepX);
    p.rightFactors[i] = run;
  }
  p.runAfterRightCached = run;
  p.runAfterRight = lowerRepeatedly(run, stepX, rightVisible - p.rightCached);
  return p;
}

void drawRow(const ColumnPlan& p, const uint8_t* sourceRow, uint8_t* destinationRow,
             float rowFactor, bool middleRow, Stores stores) {
  int64_t x = p.firstColumn;
  if (p.leftCut) {
    if (x < p.width) putPixel(sourceRow, destinationRow, x, rowFactor * (p.leftCover * p.startX));
    ++x;
  }
  scaleSpan(sourceRow, destinationRow, x, x + p.leftCached, rowFactor, p.leftFactors.data(),
            stores);
  x += p.leftCached;
  float run = p.runAfterLeftCached;
  for (int64_t i = p.leftCached; i < p.leftRampVisible; ++i, ++x) {
    putPixel(sourceRow, destinationRow, x, rowFactor * run);
    run = raise(run, p.stepX);
  }

  const int64_t middleEnd = std::min(p.rightStart, p.width);
  if (middleEnd > p.middleStart) {
    if (middleRow) {
      copySpan(destinationRow + 4 * p.middleStart, sourceRow + 4 * p.middleStart,
               4 * (middleEnd - p.middleStart), stores);
    } else {
      scaleSpan(sourceRow, destinationRow, p.middleStart, middleEnd, rowFactor, nullptr, stores);
    }
  }

  scaleSpan(sourceRow, destinationRow, p.rightVisibleStart, p.rightVisibleStart + p.rightCached,
            rowFactor, p.rightFactors.data(), stores);
  run = p.runAfterRightCached;
  for (x = p.rightVisibleStart + p.rightCached; x < p.endColumn; ++x) {
    run = lower(run, p.stepX);
    putPixel(sourceRow, destinationRow, x, rowFactor * run);
  }
  if (p.rightCut && p.endColumn >= 0 && p.endColumn < p.width) {
    putPixel(sourceRow, destinationRow, p.endColumn,
             rowFactor * (p.rightCover * lower(p.runAfterRight, p.stepX)));
  }
}

}  // namespace

bool storesAvailable(Stores stores) {
  switch (stores) {
    case Stores::kCached:
      return true;
    case Stores::kStreaming:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case Stores::kStreamingWide:
#if defined(CROP_STREAM_WIDE)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

uint32_t scaleAlpha(uint32_t pixel, float factor) {
  // Selects rather than branches, so that rows of pixels vectorise; NaN fails the first test.
  float product = static_cast<float>(pixel >> 24) * factor;
  product = product > 0.0f ? product : 0.0f;
  product = product < 255.0f ? product : 255.0f;
  return (pixel & 0x00FFFFFFu) | (static_cast<uint32_t>(product) << 24);
}

void copyFeatheredCrop(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                       int32_t destinationRowBytes, int32_t fieldMode, float leftEdge,
                       float topEdge, float rightEdge, float bottomEdge, int32_t width,
                       int32_t height, float featherX, float featherY) {
  const bool large = width > 0 && height > 0 && int64_t{width} * 4 * height >= kStreamingBytes;
  copyFeatheredCrop(source, sourceRowBytes, destination, destinationRowBytes, fieldMode, leftEdge,
                    topEdge, rightEdge, bottomEdge, width, height, featherX, featherY,
                    large ? largeFrameStores() : Stores::kCached);
}

void copyFeatheredCrop(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                       int32_t destinationRowBytes, int32_t fieldMode, float leftEdge,
                       float topEdge, float rightEdge, float bottomEdge, int32_t width,
                       int32_t height, float featherX, float featherY, Stores stores) {
  if (source == nullptr || destination == nullptr || width <= 0 || height <= 0) return;

  const int32_t step = fieldMode == 0 ? 1 : 2;
  const float fxOut = featherX >= 0.0f ? featherX : 0.0f;
  const float fyOut = featherY >= 0.0f ? featherY : 0.0f;
  const float fxAbs = std::fabs(featherX);
  const float fyAbs = std::fabs(featherY);
  const float fyPerRow = fyAbs / static_cast<float>(step);
  const float outerLeft = leftEdge - fxOut;
  const float outerTop = topEdge - fyOut;
  const float outerRight = rightEdge + fxOut;
  const float outerBottom = bottomEdge + fyOut;
  const int64_t rowLimit = int64_t{height} - step + 1;
  const float widthF = static_cast<float>(width);
  const float rowLimitF = static_cast<float>(rowLimit);

  const int64_t firstColumn = truncToInt32(atLeastZero(outerLeft));
  const int64_t firstRow = truncToInt32(atLeastZero(outerTop));
  // widthF can round above width for widths beyond 2^24; the clamp keeps endColumn in the area.
  const int64_t endColumn =
      std::min<int64_t>(outerRight <= widthF ? truncToInt32(outerRight) : int64_t{width}, width);
  const int64_t endRow = std::min<int64_t>(rowLimit, truncToInt32(std::floor(outerBottom)));
  const bool leftCut = outerLeft > 0.0f && !isWhole(outerLeft);
  const bool topCut = outerTop > 0.0f && !isWhole(outerTop);
  const bool rightCut = outerRight < widthF && !isWhole(outerRight);
  float stepX = 1.0f / (fxAbs + 1.0f);
  float stepY = 1.0f / (fyPerRow + 1.0f);

  int64_t nLeft = truncToInt32(fxAbs);
  int64_t nRight = nLeft;
  int64_t nTop = truncToInt32(fyPerRow);
  int64_t nBottom = nTop;
  float startX = stepX;
  float startY = stepY;
  if (fxAbs == 0.0f) {
    stepX = 0.0f;
    stepY = 0.0f;
    startX = 1.0f;
    startY = 1.0f;
  }
  if (fxOut > 0.0f || fyOut > 0.0f) {
    if (outerLeft < 0.0f) {
      nLeft = truncToInt32(std::ceil(leftEdge));
      startX = (fxAbs - static_cast<float>(nLeft)) * stepX;
    }
    if (outerTop < 0.0f) {
      nTop = truncToInt32(std::ceil(topEdge)) / step;
      startY = (fyPerRow - static_cast<float>(nTop)) * stepY;
    }
    if (outerRight >= widthF) nRight = truncToInt32(widthF - (rightEdge - 1.0f));
    if (outerBottom >= rowLimitF) nBottom = truncToInt32(rowLimitF - (bottomEdge - 1.0f)) / step;
  } else {
    if (2.0f * fxAbs > rightEdge - leftEdge) {
      const int64_t k = truncToInt32((rightEdge - leftEdge) * 0.5f);
      nLeft = k;
      nRight = k;
      startX = (fxAbs - static_cast<float>(k)) * stepX;
    }
    if (2.0f * fyAbs > bottomEdge - topEdge) {
      const int64_t k = truncToInt32((bottomEdge - topEdge) * 0.5f);
      nTop = k / step;
      nBottom = k / step;
      startY = (fyAbs - static_cast<float>(k)) * (1.0f / (fyAbs + 1.0f));
    }
  }

  // Edges outside the area or crossed (stored values below 0 % or a hostile host) give clipped
  // and meeting bands start factors above 1, which would raise alpha above the source's. Edges
  // that begin inside the area never do, so their results are unchanged.
  startX = std::min(startX, 1.0f);
  startY = std::min(startY, 1.0f);

  const float leftCover = leftCut ? std::ceil(leftEdge) - leftEdge : 1.0f;
  const float topCover = topCut ? std::ceil(topEdge) - topEdge : 1.0f;
  const float rightCover = rightCut ? rightEdge - std::floor(rightEdge) : 1.0f;
  // The cut column is one of the right band's columns.
  if (rightCut) --nRight;

  const ColumnPlan columns = planColumns(width, firstColumn, leftCut, leftCover, nLeft, endColumn,
                                         nRight, rightCut, rightCover, startX, stepX);
  if (!storesAvailable(stores)) stores = Stores::kCached;
  const StoreFence fence{stores != Stores::kCached};
  const auto draw = [&](int64_t y, float rowFactor, bool middleRow) {
    drawRow(columns, source + static_cast<ptrdiff_t>(y) * sourceRowBytes,
            destination + static_cast<ptrdiff_t>(y) * destinationRowBytes, rowFactor, middleRow,
            stores);
  };

  const int64_t rows = height;
  int64_t y = firstRow;
  float runY = startY;
  const bool firstRowOfField = fieldMode == 0 || (fieldMode == 1 ? y % 2 == 0 : y % 2 != 0);
  if (!firstRowOfField) {
    ++y;
  } else if (topCut) {
    if (y < rows) draw(y, topCover * runY, false);
    y += step;
    --nTop;
    runY = raise(runY, stepY);
  }
  for (int64_t i = 0; i < nTop; ++i) {
    // Rows only grow from here on: nothing below the area can be drawn any more.
    if (y >= rows) return;
    draw(y, runY, false);
    y += step;
    runY = raise(runY, stepY);
  }
  // A negative bottom length would push the middle past endRow; it stops there.
  const int64_t middleEnd = std::min(endRow - nBottom * step, endRow);
  for (; y < middleEnd; y += step) draw(y, 1.0f, true);
  for (int64_t i = 0; i < nBottom && y < endRow; ++i) {
    runY = lower(runY, stepY);
    draw(y, runY, false);
    y += step;
  }
}

}  // namespace crop
