// RM_Motion against a double-precision evaluation of the same filter, and the fixed-point
// pieces it is built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "rastermill.h"
#include "rastermill_internal.h"
#include "test_images.h"

namespace {

using rastermill::detail::alphaFromSum;
using rastermill::detail::computeTaps;
using rastermill::detail::filterRadius;
using rastermill::detail::filterTapCount;
using rastermill::detail::kWeightOne;
using rastermill::detail::reciprocal;
using rastermill::detail::unweightColour;
using rmtest::MotionCall;
using rmtest::Picture;
using rmtest::Region;

// Below scale 1 the radius is the inverse of the scale, so 0.25 gives 4.0, and from 1 up it stays
// at 1.0. The tap count is twice the radius rounded up, but no more than the source has pixels:
// 1.25 gives 2.5 and so 3, while 64.0 would give 128 and is held to 100.
TEST(FilterTaps, RadiusAndTapCount) {
  EXPECT_EQ(filterRadius(1.0), 1.0);
  EXPECT_EQ(filterRadius(3.5), 1.0);
  EXPECT_EQ(filterRadius(0.5), 2.0);
  EXPECT_EQ(filterRadius(0.25), 4.0);
  EXPECT_EQ(filterRadius(1e-9), rastermill::detail::kMaxFilterRadius);
  EXPECT_EQ(filterTapCount(1.0, 100), 2);
  EXPECT_EQ(filterTapCount(1.0, 1), 1);
  EXPECT_EQ(filterTapCount(1.25, 100), 3);
  EXPECT_EQ(filterTapCount(2.0, 100), 4);
  EXPECT_EQ(filterTapCount(64.0, 100), 100);
}

// Positions run far beyond both ends of the source, so the clamping onto the edge pixels is tried
// as much as the tent itself.
TEST(FilterTaps, WeightsSumToOneAndFollowTheTent) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> position(-80.0, 120.0);
  for (double radius : {1.0, 1.1, 1.5, 2.0, 2.7, 4.0, 9.3, 64.0}) {
    for (int32_t count : {1, 2, 3, 5, 17, 100}) {
      const int32_t taps = filterTapCount(radius, count);
      std::vector<uint16_t> w(static_cast<size_t>(taps));
      for (int n = 0; n < 300; ++n) {
        const double u = position(rng);
        const int32_t start = computeTaps(u, radius, count, taps, w.data());
        ASSERT_GE(start, 0);
        ASSERT_LE(start, count - taps);
        // The tent, straight from its definition, clamped onto the edges and normalised.
        std::vector<double> exact(static_cast<size_t>(taps), 0.0);
        double sum = 0.0;
        // The widest tent reaches 64 either side of positions from -80 to 120, that is from -144
        // to 184, so this range holds every pixel with a positive weight.
        for (int64_t i = -200; i < 300; ++i) {
          const double weight = 1.0 - std::fabs(static_cast<double>(i) - u) / radius;
          if (weight <= 0.0) continue;
          // A pixel outside the source lends its weight to the nearest edge pixel. Subtracting
          // start turns the pixel number into a tap index, and the two asserts below prove that
          // the returned window covers every pixel that contributes.
          const int64_t c = std::clamp<int64_t>(i, 0, count - 1) - start;
          ASSERT_GE(c, 0);
          ASSERT_LT(c, taps);
          exact[static_cast<size_t>(c)] += weight;
          sum += weight;
        }
        uint32_t total = 0;
        for (int32_t t = 0; t < taps; ++t) {
          total += w[static_cast<size_t>(t)];
          // Each rounded weight may be off by half a unit, and the total must still be exact, so
          // the tolerance grows with the number of taps to leave room for taking up the
          // accumulated difference.
          EXPECT_NEAR(w[static_cast<size_t>(t)], exact[static_cast<size_t>(t)] / sum * kWeightOne,
                      0.5 + taps * 0.5)
              << "radius " << radius << " count " << count << " u " << u << " tap " << t;
        }
        // The total has to match exactly: weights adding up to more or less than kWeightOne would
        // brighten or darken even a uniform picture.
        ASSERT_EQ(total, kWeightOne);
      }
    }
  }
}

// At 5.0 with radius 1 both neighbours are at distance 1 and weigh nothing. The window may start
// at 4 or at 5, so the tap is looked up as 5 - start. At 5.5 the two pixels are equally far away
// and share the weight evenly.
TEST(FilterTaps, WholePixelPositionIsOneTap) {
  std::vector<uint16_t> w(2);
  const int32_t start = computeTaps(5.0, 1.0, 10, 2, w.data());
  EXPECT_EQ(w[static_cast<size_t>(5 - start)], kWeightOne);
  const int32_t half = computeTaps(5.5, 1.0, 10, 2, w.data());
  EXPECT_EQ(half, 5);
  EXPECT_EQ(w[0], kWeightOne / 2);
  EXPECT_EQ(w[1], kWeightOne / 2);
}

TEST(Unweighting, ReciprocalIsCorrectlyRounded) {
  // Every float from 1/4 to 4, then a sample of all positive normal floats.
  double worst = 0.0;
  auto error = [&worst](float x) {
    // The product of two floats needs at most 48 significant bits, so double holds it exactly and
    // the difference from 1 is the error of the reciprocal alone. Rounding to nearest leaves a
    // relative error of at most 2^-24, the limit used below.
    const double e = std::fabs(static_cast<double>(reciprocal(x)) * x - 1.0);
    worst = std::max(worst, e);
    return e;
  };
  // Positive floats sort in the same order as their bit patterns, so counting the bits up visits
  // each float in turn: four powers of two, about 33.5 million values.
  for (uint32_t bits = std::bit_cast<uint32_t>(0.25f); bits <= std::bit_cast<uint32_t>(4.0f);
       ++bits) {
    const float x = std::bit_cast<float>(bits);
    if (error(x) > 0x1p-24) FAIL() << x;
  }
  // Doubling the bits of FLT_MIN, 0x00800000, raises the exponent by one and starts the sweep at
  // 2^-125. Stopping at 1e37 keeps the reciprocal, 1e-37, above FLT_MIN, so no subnormal result is
  // asked for. The odd stride varies the low mantissa bits too.
  for (uint32_t bits = std::bit_cast<uint32_t>(FLT_MIN) * 2; bits < std::bit_cast<uint32_t>(1e37f);
       bits += 40009) {
    const float x = std::bit_cast<float>(bits);
    if (error(x) > 0x1p-24) FAIL() << x;
  }
  ::testing::Test::RecordProperty("worstRelativeError", std::to_string(worst));
}

TEST(Unweighting, AlphaRoundsHalfUpAndClamps) {
  EXPECT_EQ(alphaFromSum(0.0f), 0);
  EXPECT_EQ(alphaFromSum(0.4999f), 0);
  EXPECT_EQ(alphaFromSum(0.5f), 1);
  EXPECT_EQ(alphaFromSum(200.5f), 201);
  EXPECT_EQ(alphaFromSum(255.0f), 255);
  EXPECT_EQ(alphaFromSum(255.4f), 255);
  // Converting a float this large straight to an integer is undefined in C++, so the result
  // depends on the limit being applied first.
  EXPECT_EQ(alphaFromSum(1e30f), 255);
  EXPECT_EQ(alphaFromSum(-3.0f), 0);
  // For a NaN the sign bit picks the end of the range: clear gives 255, set gives 0.
  EXPECT_EQ(alphaFromSum(std::numeric_limits<float>::quiet_NaN()), 255);
  EXPECT_EQ(alphaFromSum(-std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Unweighting, WithinHalfALevelOfTheQuotient) {
  std::mt19937 rng(11);
  // 0.5 is the smallest alpha sum that rounds to a visible alpha of 1.
  std::uniform_real_distribution<double> alpha(0.5, 255.0);
  std::uniform_real_distribution<double> colour(0.0, 255.0);
  for (int n = 0; n < 1000000; ++n) {
    const float a = static_cast<float>(alpha(rng));
    const float s = static_cast<float>(colour(rng) * a);
    // The quotient is taken from the float s that the function receives, not from the colour drawn
    // above, so the rounding of s is not counted as an error of unweightColour. The extra 1e-4 in
    // the limit is for its float arithmetic.
    const double exact = static_cast<double>(s) / a;
    ASSERT_LE(std::fabs(unweightColour(s, a) - exact), 0.5 + 1e-4)
        << "colourSum " << s << " alphaSum " << a;
  }
  // Whole colours come back exactly, over every whole alpha.
  for (int a = 1; a < 256; ++a) {
    for (int c = 0; c < 256; ++c) {
      // The product is at most 255 * 255 = 65025, which a float holds exactly, so the true
      // quotient is the whole number c and no tolerance is needed.
      ASSERT_EQ(unweightColour(static_cast<float>(c * a), static_cast<float>(a)), c);
    }
  }
  // Defined for anything.
  EXPECT_EQ(unweightColour(100.0f, 0.0f), 255);
  // A plain division would give NaN here; the expected result is 0, while any positive colour over
  // zero alpha, as above, goes to 255.
  EXPECT_EQ(unweightColour(0.0f, 0.0f), 0);
}

// One picture geometry. The region is in source pixels as left, top, right, bottom and may reach
// outside the source; it is unused where a test passes its own MotionCall. Field mode 0 is the
// whole frame, 1 the rows 0, 2, 4 and so on from the top, and 2 the rows between, so mode 2 needs
// two rows in both images.
struct Case {
  int32_t srcW, srcH, dstW, dstH;
  Region region;
  int32_t fieldMode;
};

// RM_Motion against the double evaluation on random straight-alpha content: at most one
// level off in alpha everywhere, and in colour wherever the exact alpha rounds to 1 or more.
// Returns the worst colour error.
double compareWithReference(const Case& c, const MotionCall& call, uint32_t seed, int32_t format,
                            int alphaMin = 0) {
  std::mt19937 rng(seed);
  Picture src(c.srcW, c.srcH, 12);
  rmtest::fillRandom(src, rng, alphaMin);
  Picture dst(c.dstW, c.dstH, 8, 0x5A);
  const int32_t result = rmtest::motionTopDown(src, dst, format, c.fieldMode, call);
  EXPECT_EQ(result, RM_OK);
  // 255 is the largest possible error, so a caller that puts a limit on the returned value fails
  // too.
  if (result != RM_OK) return 255.0;
  double worstColour = 0.0;
  double worstAlpha = 0.0;
  for (int32_t row = 0; row < c.dstH; ++row) {
    if (!rmtest::inField(c.fieldMode, row)) continue;
    for (int32_t x = 0; x < c.dstW; ++x) {
      const rmtest::ReferencePixel ref =
          rmtest::referencePixel(src, c.dstW, c.dstH, c.fieldMode, call, x, row);
      const uint8_t* p = dst.pixel(x, row);
      // The reference is not rounded, so rounding to a byte already costs up to half a level. The
      // limit of 1.0 leaves the other half for the filter arithmetic.
      const double alphaError = std::fabs(p[3] - ref.alpha);
      worstAlpha = std::max(worstAlpha, alphaError);
      EXPECT_LE(alphaError, 1.0) << "alpha at " << x << "," << row << " ref " << ref.alpha;
      // Stopping at the first miss keeps one wrong picture from reporting every pixel.
      if (alphaError > 1.0) return worstColour;
      // Colour is a quotient by alpha and is dropped once alpha rounds to 0, so there is nothing
      // to compare: a reference alpha of 0.49 is skipped, one of 0.5 is checked.
      if (std::floor(ref.alpha + 0.5) >= 1.0) {
        for (int k = 0; k < 3; ++k) {
          const double error = std::fabs(p[k] - ref.colour[k]);
          worstColour = std::max(worstColour, error);
          EXPECT_LE(error, 1.0) << "channel " << k << " at " << x << "," << row << ": " << int{p[k]}
                                << " vs " << ref.colour[k] << " (alpha " << ref.alpha << ")";
          if (error > 1.0) return worstColour;
        }
      }
    }
  }
  ::testing::Test::RecordProperty("worstColour", std::to_string(worstColour));
  ::testing::Test::RecordProperty("worstAlpha", std::to_string(worstAlpha));
  return worstColour;
}

// Turns the region of the case into origins and scale first. An alphaMin of 255 makes the whole
// picture opaque.
double compareWithReference(const Case& c, uint32_t seed, int32_t format, int alphaMin = 0) {
  return compareWithReference(c, rmtest::cropCall(c.region, c.srcW, c.srcH, c.dstW, c.dstH), seed,
                              format, alphaMin);
}

TEST(MotionAccuracy, FractionalMagnification) {
  compareWithReference({61, 47, 97, 83, {7.3, 5.8, 41.65, 37.2}, 0}, 1, RM_FORMAT_BGRA);
  compareWithReference({33, 29, 128, 64, {0.25, 10.5, 20.1, 21.9}, 0}, 2, RM_FORMAT_VUYA);
}

// The first region is 147.2 pixels wide for 41 columns: a radius of about 3.59 and so 8 taps. The
// second squeezes 211 pixels into 19, which takes 23.
TEST(MotionAccuracy, FractionalMinification) {
  compareWithReference({157, 121, 41, 37, {3.7, 2.2, 150.9, 119.6}, 0}, 3, RM_FORMAT_BGRA);
  compareWithReference({211, 64, 19, 33, {0.0, 1.5, 211.0, 62.25}, 0}, 4, RM_FORMAT_VUYA);
}

// The first case enlarges across (35.25 pixels to 120) and shrinks down (88.75 to 31). The second
// region ends 10 pixels left of the source, so every column reads the clamped first column, while
// its rows cross the top edge.
TEST(MotionAccuracy, AnisotropicAndOutsideTheSource) {
  compareWithReference({45, 90, 120, 31, {-4.5, 12.25, 30.75, 101.0}, 0}, 5, RM_FORMAT_BGRA);
  compareWithReference({20, 20, 50, 50, {-30.0, -30.0, -10.0, 5.5}, 0}, 6, RM_FORMAT_BGRA);
}

// With 61 rows the fields differ in size, 31 rows against 30, so the second case would show a row
// count taken from the wrong field.
TEST(MotionAccuracy, Fields) {
  compareWithReference({53, 60, 71, 60, {4.4, 6.2, 44.8, 51.7}, 1}, 7, RM_FORMAT_BGRA);
  compareWithReference({53, 61, 71, 61, {4.4, 6.2, 44.8, 51.7}, 2}, 8, RM_FORMAT_VUYA);
  compareWithReference({120, 90, 40, 30, {1.0, 2.0, 119.0, 89.0}, 2}, 9, RM_FORMAT_BGRA);
}

TEST(MotionAccuracy, GeneralOrigins) {
  // Origins other than the Crop effect's: the header's mapping in general.
  const Case c{47, 39, 53, 41, {}, 0};
  compareWithReference(c, {{0.25f, 0.6f}, {0.3f, 0.45f}, {1.7f, 0.8f}}, 21, RM_FORMAT_BGRA);
  compareWithReference(c, {{1.0f, 0.0f}, {0.9f, 0.1f}, {0.45f, 2.2f}}, 22, RM_FORMAT_VUYA);
  compareWithReference({47, 40, 53, 42, {}, 2}, {{0.5f, 0.5f}, {0.5f, 0.5f}, {1.3f, 1.3f}}, 23,
                       RM_FORMAT_BGRA);
}

// Opaque magnification takes the integer path (14-bit weights, 16-bit rows): its roundings add
// about 1/32 level to the final half level.
TEST(MotionAccuracy, OpaqueMagnification) {
  const Case cases[] = {
      {61, 47, 97, 83, {7.3, 5.8, 41.65, 37.2}, 0},
      {33, 29, 128, 64, {0.25, 10.5, 20.1, 21.9}, 0},
      {53, 60, 71, 60, {4.4, 6.2, 44.8, 51.7}, 1},
      {53, 61, 71, 61, {4.4, 6.2, 44.8, 51.7}, 2},
      {20, 20, 50, 50, {-30.0, -30.0, -10.0, 5.5}, 0},
      {90, 70, 90, 70, {3.96, 2.2, 86.04, 67.8}, 0},
  };
  uint32_t seed = 40;
  for (const Case& c : cases) {
    for (int32_t format : {RM_FORMAT_BGRA, RM_FORMAT_VUYA}) {
      // The limit is half a level plus 1/32, about 0.531, with a little room. Each format gets its
      // own seed and so its own picture.
      EXPECT_LE(compareWithReference(c, seed++, format, 255), 0.55);
    }
  }
}

// Opaque rows of other scales take the integer path for wider filters (14-bit weights, 16-bit
// filtered rows, exact vertical sums): within the same level. Halving, quartering, fractional
// scales, one direction magnifying, fields, sixteen taps (the most it takes).
TEST(MotionAccuracy, OpaqueMinification) {
  // A region of 160 pixels into 20 gives a radius of 8 and the sixteen taps. The 90 by 20 source
  // shrinks across, 87 pixels to 31, and grows down, 19 to 45.
  const Case cases[] = {
      {140, 76, 70, 38, {0, 0, 140, 76}, 0},
      {160, 80, 40, 20, {0, 0, 160, 80}, 0},
      {100, 81, 37, 30, {0, 0, 100, 81}, 0},
      {61, 50, 35, 29, {1.3, 0.7, 59.7, 48.6}, 0},
      {157, 121, 41, 37, {3.7, 2.2, 150.9, 119.6}, 0},
      {90, 20, 31, 45, {1.5, 0.5, 88.5, 19.5}, 0},
      {45, 90, 120, 31, {-4.5, 12.25, 30.75, 101.0}, 0},
      {120, 90, 40, 30, {1.0, 2.0, 119.0, 89.0}, 2},
      {70, 76, 35, 76, {0, 0, 70, 76}, 1},
      {163, 160, 20, 20, {1.5, 0, 161.5, 160}, 0},
  };
  uint32_t seed = 60;
  double worst = 0.0;
  for (const Case& c : cases) {
    for (int32_t format : {RM_FORMAT_BGRA, RM_FORMAT_VUYA}) {
      worst = std::max(worst, compareWithReference(c, seed++, format, 255));
    }
  }
  EXPECT_LE(worst, 0.6);
  ::testing::Test::RecordProperty("worstOpaqueMinification", std::to_string(worst));
}

TEST(MotionAccuracy, RandomRegions) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> size(1, 90);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 200; ++n) {
    Case c{};
    c.srcW = size(rng);
    c.srcH = size(rng);
    c.dstW = size(rng);
    c.dstH = size(rng);
    const double l = unit(rng) * c.srcW * 0.8;
    const double t = unit(rng) * c.srcH * 0.8;
    // The added 0.05 keeps the region from being empty, which would leave no finite scale. Right
    // and bottom may fall well outside the source.
    c.region = {l, t, l + 0.05 + unit(rng) * c.srcW, t + 0.05 + unit(rng) * c.srcH};
    c.fieldMode = static_cast<int32_t>(rng() % 3);
    // A one-row image has no row in field 2 and the call would be refused; field 1 has row 0 at
    // any height.
    if (c.fieldMode == 2 && (c.srcH < 2 || c.dstH < 2)) c.fieldMode = 1;
    SCOPED_TRACE(n);
    // Every third picture opaque, for the integer path where the region magnifies.
    compareWithReference(c, static_cast<uint32_t>(n) + 100, n % 2 ? RM_FORMAT_VUYA : RM_FORMAT_BGRA,
                         n % 3 == 0 ? 255 : 0);
  }
}

}  // namespace
