/*
 * Checks the conversions between percentages, whole pixels and 16.16 Fixed values at the points
 * where rounding or the 32-bit range matters. Values that do not fit end at the nearest limit
 * instead of wrapping.
 */
#include "fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace crop {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(PercentToFixed, RoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    double percent;
    Fixed expected;
  };
  // 25.05 * 65536 is 1641676.8, so it rounds to 1641677. 32768 would be 2^31, one above the
  // largest value, while -32768 is exactly the smallest. NaN compares false with any limit and
  // needs a result of its own, 0.
  const Case cases[] = {
      {25.05, 1641677},
      {-25.05, -1641677},
      {240.0, 240 * 65536},
      {0.5 / 65536.0, 1},
      {-0.5 / 65536.0, -1},
      {0.49 / 65536.0, 0},
      {-0.49 / 65536.0, 0},
      {32767.0, 32767 * 65536},
      {32768.0, kMax},
      {1e300, kMax},
      {-32768.0, kMin},  // -2^31 - 0.5 still truncates to a value that fits
      {-32768.0 - 1.0 / 65536.0, kMin},
      {-1e300, kMin},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percentToFixed(c.percent), c.expected) << "percent " << c.percent;
  }
}

TEST(PercentToFixed, ReturnsEveryStoredValueExactly) {
  // Putting back an old value goes through the same rounding.
  for (const Fixed value : {0, 1, -1, 655360, 1641677, -1641677, kMax, kMin, kMax - 1}) {
    // The double holds each 32-bit value exactly, so rounding has nothing to shift, even at the
    // limits.
    EXPECT_EQ(percentToFixed(fixedToDouble(value)), value);
  }
}

TEST(PixelsToFixed, ShiftsWithinRangeAndSaturatesBeyond) {
  EXPECT_EQ(pixelsToFixed(0), 0);
  EXPECT_EQ(pixelsToFixed(-1), -65536);
  EXPECT_EQ(pixelsToFixed(32767), 32767 * 65536);
  EXPECT_EQ(pixelsToFixed(-32768), kMin);
  EXPECT_EQ(pixelsToFixed(32768), kMax);
  EXPECT_EQ(pixelsToFixed(-32769), kMin);
  EXPECT_EQ(pixelsToFixed(kMax), kMax);
  EXPECT_EQ(pixelsToFixed(kMin), kMin);
}

// A plain division by 65536 would turn -1 and -32768 into 0; here both belong to pixel -1.
TEST(FixedToPixels, RoundsTowardMinusInfinity) {
  EXPECT_EQ(fixedToPixels(-32768), -1);
  EXPECT_EQ(fixedToPixels(-1), -1);
  EXPECT_EQ(fixedToPixels(65535), 0);
  EXPECT_EQ(fixedToPixels(-65536), -1);
  EXPECT_EQ(fixedToPixels(-65537), -2);
  EXPECT_EQ(fixedToPixels(kMin), -32768);
  EXPECT_EQ(fixedToPixels(kMax), 32767);
}

}  // namespace
}  // namespace crop
