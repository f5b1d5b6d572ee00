#include "feathered_crop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "rastermill.h"
#include "running_factor.h"
#include "simd/cpu_features.h"
#include "simd/spans.h"
#include "simd/stores.h"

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

#if defined(RASTERMILL_X86)
// Pixels begin, begin + 1, ... of a row at byte offsets from destinationRow + 4 * begin, alpha
// scaled by rowFactor * factors[x - begin] (factors null: by rowFactor * 1), for the streaming
// stores of a span. The blocks compute exactly scaleAlpha: max, min and truncation are its selects
// and cast.
struct AlphaScaledSpan {
  float factorAt(int64_t x) const {
    return factors != nullptr ? rowFactor * factors[x - begin] : rowFactor * 1.0f;
  }
  void plain(size_t from, size_t to) const {
    for (int64_t x = begin + static_cast<int64_t>(from / 4);
         x < begin + static_cast<int64_t>(to / 4); ++x) {
      putPixel(sourceRow, destinationRow, x, factorAt(x));
    }
  }
  __m128i block16(size_t at) const {
    const int64_t x = begin + static_cast<int64_t>(at / 4);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceRow + 4 * x));
    const __m128 f =
        _mm_mul_ps(_mm_set1_ps(rowFactor),
                   factors != nullptr ? _mm_loadu_ps(factors + (x - begin)) : _mm_set1_ps(1.0f));
    __m128 product = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 24)), f);
    product = _mm_max_ps(product, _mm_setzero_ps());     // product > 0 ? product : 0, NaN to 0
    product = _mm_min_ps(product, _mm_set1_ps(255.0f));  // product < 255 ? product : 255
    const __m128i alpha = _mm_slli_epi32(_mm_cvttps_epi32(product), 24);
    return _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0x00FFFFFF)), alpha);
  }
  __attribute__((target("avx2"))) __m256i block32(size_t at) const {
    const int64_t x = begin + static_cast<int64_t>(at / 4);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sourceRow + 4 * x));
    const __m256 f = _mm256_mul_ps(
        _mm256_set1_ps(rowFactor),
        factors != nullptr ? _mm256_loadu_ps(factors + (x - begin)) : _mm256_set1_ps(1.0f));
    __m256 product = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24)), f);
    product = _mm256_max_ps(product, _mm256_setzero_ps());
    product = _mm256_min_ps(product, _mm256_set1_ps(255.0f));
    const __m256i alpha = _mm256_slli_epi32(_mm256_cvttps_epi32(product), 24);
    return _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0x00FFFFFF)), alpha);
  }
  const uint8_t* sourceRow;
  uint8_t* destinationRow;
  int64_t begin;
  float rowFactor;
  const float* factors;
};
#endif

// Pixels begin .. end-1 of a row, alpha scaled by rowFactor * factors[x - begin] (factors null:
// by rowFactor * 1). Streaming stores need whole pixels at the span's ends: rows that are not
// 4-byte aligned take plain stores.
void scaleSpan(const uint8_t* sourceRow, uint8_t* destinationRow, int64_t begin, int64_t end,
               float rowFactor, const float* factors, Stores stores) {
  if (end <= begin) return;
#if defined(RASTERMILL_X86)
  if (stores != Stores::kCached && reinterpret_cast<uintptr_t>(destinationRow) % 4 == 0) {
    rastermill::simd::streamSpan(
        destinationRow + 4 * begin, static_cast<size_t>(end - begin) * 4, stores,
        AlphaScaledSpan{sourceRow, destinationRow, begin, rowFactor, factors});
    return;
  }
#else
  (void)stores;
#endif
  for (int64_t x = begin; x < end; ++x) {
    putPixel(sourceRow, destinationRow, x,
             factors != nullptr ? rowFactor * factors[x - begin] : rowFactor * 1.0f);
  }
}

// Streamed lines are visible to other threads once the kernel returns, by any exit.
struct StoreFence {
  bool streamed;
  explicit StoreFence(bool stream) : streamed(stream) {}
  StoreFence(const StoreFence&) = delete;
  StoreFence& operator=(const StoreFence&) = delete;
  ~StoreFence() {
    if (streamed) rastermill::simd::storeFence();
  }
};

// The middle of a row: the platform's copy when cached (the module's one way to copy memory),
// the foundation's streaming copy otherwise.
void copySpan(uint8_t* destination, const uint8_t* source, int64_t bytes, Stores stores) {
  if (stores == Stores::kCached) {
    RM_CopyMemory(destination, source, bytes);
    return;
  }
  rastermill::simd::copySpan(destination, source, static_cast<size_t>(bytes), stores);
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
  const int64_t bytes = width > 0 && height > 0 ? int64_t{width} * 4 * height : 0;
  copyFeatheredCrop(source, sourceRowBytes, destination, destinationRowBytes, fieldMode, leftEdge,
                    topEdge, rightEdge, bottomEdge, width, height, featherX, featherY,
                    rastermill::simd::storesFor(bytes, rastermill::simd::currentFeatures()));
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
  if (!rastermill::simd::storesAvailable(stores, rastermill::simd::processorFeatures())) {
    stores = Stores::kCached;
  }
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
