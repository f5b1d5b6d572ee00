/*
 * Runs PtInRect over a table of rectangles and points, covering edges, empty and crossed
 * rectangles and the full int32_t range.
 */
#include "windowing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// From kMin to kMax the width is 4294967295, too large for int32_t, so these cases would expose a
// test based on 32-bit widths.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(PtInRect, LeftAndTopEdgesInsideRightAndBottomOutside) {
  struct Case {
    WindowRect rect;
    WindowPoint point;
    bool inside;
  };
  const WindowRect r{10, 20, 30, 40};
  const Case cases[] = {
      {r, {10, 20}, true},
      {r, {29, 39}, true},
      {r, {30, 25}, false},
      {r, {15, 40}, false},
      {r, {9, 25}, false},
      {r, {15, 19}, false},
      {r, {30, 40}, false},
      {{5, 5, 5, 10}, {5, 5}, false},       // no width
      {{5, 5, 10, 5}, {5, 5}, false},       // no height
      {{30, 20, 10, 40}, {20, 30}, false},  // crossed edges contain nothing
      {{kMin, kMin, kMax, kMax}, {kMin, kMin}, true},
      {{kMin, kMin, kMax, kMax}, {kMax - 1, kMax - 1}, true},
      {{kMin, kMin, kMax, kMax}, {kMax, 0}, false},
  };
  for (const Case& c : cases) {
    // Comparing with zero accepts any nonzero result as inside.
    EXPECT_EQ(PtInRect(&c.rect, c.point) != 0, c.inside)
        << "rect " << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
        << c.rect.bottom << " point " << c.point.x << "," << c.point.y;
  }
}

}  // namespace
