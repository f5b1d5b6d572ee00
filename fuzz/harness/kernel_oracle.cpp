/*
 * Turns a crop rectangle, its feathers and a field mode into a list of column factors and a walk
 * over the rows, reporting drawn pixels through a callback. The applicability test belongs before
 * the evaluation, since its bounds keep the float to integer conversions defined. Both axes rise
 * along a ramp, stay at 1 and fall again; a fractional outer edge gives a partly covered pixel at
 * the left, top and right, while the bottom is floored.
 */
#include "kernel_oracle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace crop::fuzz {

namespace {

constexpr float kEdgeBound = 1.0e6f;
constexpr float kFeatherBound = 1.0e5f;
constexpr int32_t kSideBound = 1 << 16;

// Within the oracle's bounds every value fits an int32.
int32_t trunc32(float value) { return static_cast<int32_t>(value); }
bool whole(float value) { return std::floor(value) == value; }
float up(float run, float step) { return std::fmin(1.0f, run + step); }
float down(float run, float step) { return std::fmax(0.0f, run - step); }

struct ColumnFactor {
  int32_t x;
  float factor;
};

}  // namespace

bool kernelOracleApplies(const KernelArguments& a) {
  const float values[] = {a.left, a.top, a.right, a.bottom};
  for (const float v : values) {
    // The finiteness test has to stand beside the bound, because a NaN compares false with
    // everything and would pass the second half.
    if (!std::isfinite(v) || std::fabs(v) > kEdgeBound) return false;
  }
  if (!std::isfinite(a.featherX) || !std::isfinite(a.featherY) ||
      std::fabs(a.featherX) > kFeatherBound || std::fabs(a.featherY) > kFeatherBound) {
    return false;
  }
  return a.fieldMode >= 0 && a.fieldMode <= 2 && a.width > 0 && a.height > 0 &&
         a.width <= kSideBound && a.height <= kSideBound && a.left >= 0.0f && a.top >= 0.0f &&
         a.left < a.right && a.top < a.bottom && a.left < static_cast<float>(a.width) &&
         a.top < static_cast<float>(a.height);
}

void evaluateKernel(const KernelArguments& a, const DrawnPixel& draw) {
  const int32_t step = a.fieldMode == 0 ? 1 : 2;
  // Only a positive feather widens the drawn area; a negative one leaves the outer edges on the
  // rectangle and ramps inside it.
  const float fxOut = a.featherX >= 0.0f ? a.featherX : 0.0f;
  const float fyOut = a.featherY >= 0.0f ? a.featherY : 0.0f;
  const float fxAbs = std::fabs(a.featherX);
  const float fyAbs = std::fabs(a.featherY);
  const float fyPerRow = fyAbs / static_cast<float>(step);
  const float outerLeft = a.left - fxOut;
  const float outerTop = a.top - fyOut;
  const float outerRight = a.right + fxOut;
  const float outerBottom = a.bottom + fyOut;
  const int32_t rowLimit = a.height - step + 1;
  const float w = static_cast<float>(a.width);
  const int32_t firstColumn = trunc32(std::fmax(0.0f, outerLeft));
  const int32_t firstRow = trunc32(std::fmax(0.0f, outerTop));
  const int32_t endColumn = outerRight <= w ? trunc32(outerRight) : a.width;
  const int32_t endRow = std::min(rowLimit, trunc32(std::floor(outerBottom)));
  const bool leftCut = outerLeft > 0.0f && !whole(outerLeft);
  const bool topCut = outerTop > 0.0f && !whole(outerTop);
  const bool rightCut = outerRight < w && !whole(outerRight);
  // The ramp pixels and the full one after them split the rise evenly: a feather of 3 gives a step
  // of 0.25 and factors 0.25, 0.5, 0.75, then 1.
  float stepX = 1.0f / (fxAbs + 1.0f);
  float stepY = 1.0f / (fyPerRow + 1.0f);

  int32_t nLeft = trunc32(fxAbs), nRight = trunc32(fxAbs);
  int32_t nTop = trunc32(fyPerRow), nBottom = trunc32(fyPerRow);
  float startX = stepX, startY = stepY;
  if (fxAbs == 0.0f) {
    stepX = 0.0f;
    stepY = 0.0f;
    startX = 1.0f;
    startY = 1.0f;
  }
  if (fxOut > 0.0f || fyOut > 0.0f) {
    // The ramp is cut off at column 0, so it has fewer columns and another start. With left 2 and
    // featherX 5, nLeft is 2 and startX 3/6, so columns 0 and 1 get 0.5 and 0.667.
    if (outerLeft < 0.0f) {
      nLeft = trunc32(std::ceil(a.left));
      startX = (fxAbs - static_cast<float>(nLeft)) * stepX;
    }
    if (outerTop < 0.0f) {
      nTop = trunc32(std::ceil(a.top)) / step;
      startY = (fyPerRow - static_cast<float>(nTop)) * stepY;
    }
    if (outerRight >= w) nRight = trunc32(w - (a.right - 1.0f));
    if (outerBottom >= static_cast<float>(rowLimit)) {
      nBottom = trunc32(static_cast<float>(rowLimit) - (a.bottom - 1.0f)) / step;
    }
  } else {
    // Inward ramps wider than half the rectangle meet in the middle. Width 10 with featherX -8
    // gives 5 columns a side, from 3/9 up to 7/9 and back down to 3/9.
    if (2.0f * fxAbs > a.right - a.left) {
      const int32_t k = trunc32((a.right - a.left) * 0.5f);
      nLeft = k;
      nRight = k;
      startX = (fxAbs - static_cast<float>(k)) * stepX;
    }
    if (2.0f * fyAbs > a.bottom - a.top) {
      const int32_t k = trunc32((a.bottom - a.top) * 0.5f);
      nTop = k / step;
      nBottom = k / step;
      startY = (fyAbs - static_cast<float>(k)) * (1.0f / (fyAbs + 1.0f));
    }
  }
  const float leftCover = leftCut ? std::ceil(a.left) - a.left : 1.0f;
  const float topCover = topCut ? std::ceil(a.top) - a.top : 1.0f;
  const float rightCover = rightCut ? a.right - std::floor(a.right) : 1.0f;
  // The cut column is added on its own after the ramp, so it takes one of the ramp's columns.
  // Without a feather nRight becomes -1, which the later max with 0 absorbs.
  if (rightCut) nRight -= 1;

  // The column walk starts afresh in every row, so it is the same for all of them.
  std::vector<ColumnFactor> columns;
  float runX = startX;
  int32_t x = firstColumn;
  int32_t leftRamp = nLeft;
  if (leftCut) {
    columns.push_back({x, leftCover * runX});
    runX = up(runX, stepX);
    x += 1;
    leftRamp = nLeft - 1;
  }
  for (int32_t i = 0; i < leftRamp; ++i) {
    columns.push_back({x, runX});
    runX = up(runX, stepX);
    x += 1;
  }
  const int32_t rightStart = endColumn - std::max(nRight, 0);
  for (; x < rightStart; ++x) columns.push_back({x, 1.0f});
  // The falling ramp goes on from where the rising one left runX, not from 1, which keeps ramps
  // that met in the middle symmetric.
  for (int32_t column = rightStart; column < endColumn; ++column) {
    runX = down(runX, stepX);
    columns.push_back({column, runX});
  }
  if (rightCut) columns.push_back({endColumn, rightCover * std::fmax(0.0f, runX - stepX)});

  const auto drawRow = [&](int32_t y, float rowFactor) {
    if (y < 0 || y >= a.height) return;
    for (const ColumnFactor& column : columns) {
      if (column.x >= 0 && column.x < a.width) draw(y, column.x, rowFactor * column.factor);
    }
  };

  int32_t y = firstRow;
  float runY = startY;
  const bool inField = a.fieldMode == 0 || (a.fieldMode == 1 ? y % 2 == 0 : y % 2 == 1);
  if (!inField) {
    y += 1;
  } else if (topCut) {
    drawRow(y, topCover * runY);
    y += step;
    nTop -= 1;
    runY = up(runY, stepY);
  }
  for (int32_t i = 0; i < nTop && y < a.height; ++i) {
    drawRow(y, runY);
    y += step;
    runY = up(runY, stepY);
  }
  // No band reaches endRow (in field mode the field's last row is never drawn), also where a
  // negative bottom length would carry the middle rows past it.
  const int64_t middleEnd = int64_t{endRow} - int64_t{nBottom} * step;
  for (; y < middleEnd && y < endRow; y += step) drawRow(y, 1.0f);
  for (int32_t i = 0; i < nBottom && y < endRow; ++i) {
    runY = down(runY, stepY);
    drawRow(y, runY);
    y += step;
  }
}

uint32_t scaledPixel(uint32_t source, float factor) {
  const float product = static_cast<float>(source >> 24) * factor;
  uint32_t alpha = 0;
  // A NaN product fails both tests and gives alpha 0, and the clamp keeps the cast in range: alpha
  // 255 at factor 0.5 becomes 127.
  if (product >= 255.0f) {
    alpha = 255;
  } else if (product > 0.0f) {
    alpha = static_cast<uint32_t>(product);
  }
  return (source & 0x00FFFFFFu) | (alpha << 24);
}

}  // namespace crop::fuzz
