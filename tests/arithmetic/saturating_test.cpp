/*
 * Pins how two conversions to int32_t behave at their borders: saturateToInt32 from int64_t and
 * truncateToInt32 from double. Both must stop at kMin or kMax instead of wrapping.
 */
#include "saturating.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace crop {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(SaturateToInt32, KeepsWhatFitsAndStopsAtTheEnds) {
  struct Case {
    int64_t value;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {-1, -1},
      {kMax, kMax},
      {kMin, kMin},
      {int64_t{kMax} + 1, kMax},
      {int64_t{kMin} - 1, kMin},
      {std::numeric_limits<int64_t>::max(), kMax},
      {std::numeric_limits<int64_t>::min(), kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(saturateToInt32(c.value), c.expected) << c.value;
}

TEST(TruncateToInt32, TruncatesTowardZeroAndSaturates) {
  // This is the double just below 29, so rounding would give 29 where truncation gives 28.
  EXPECT_EQ(truncateToInt32(28.999999999999996), 28);
  EXPECT_EQ(truncateToInt32(-0.9), 0);
  EXPECT_EQ(truncateToInt32(-1.5), -1);
  // The fraction is dropped before the range matters: 2147483647.9 still fits, while 2147483648.0
  // is one too large and stops at kMax.
  EXPECT_EQ(truncateToInt32(2147483647.9), kMax);
  EXPECT_EQ(truncateToInt32(2147483648.0), kMax);
  EXPECT_EQ(truncateToInt32(-2147483648.9), kMin);
  EXPECT_EQ(truncateToInt32(-2147483649.0), kMin);
  EXPECT_EQ(truncateToInt32(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(truncateToInt32(-std::numeric_limits<double>::infinity()), kMin);
  // NaN has no nearest end to stop at, so it gets a value of its own, 0.
  EXPECT_EQ(truncateToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace crop
