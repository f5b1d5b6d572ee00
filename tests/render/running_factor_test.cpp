/*
 * Checks raiseRepeatedly and lowerRepeatedly against loops that take one raise or lower step at a
 * time. Random starts and steps aim at float rounding edges, and the results must match exactly,
 * since the repeated forms have to reproduce the accumulated rounding too. A second test pins the
 * end values for huge, zero and negative counts and for NaN.
 */
#include "running_factor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace crop::test {
namespace {

float plainRaise(float run, float step, int64_t count) {
  for (int64_t i = 0; i < count; ++i) run = raise(run, step);
  return run;
}

float plainLower(float run, float step, int64_t count) {
  for (int64_t i = 0; i < count; ++i) run = lower(run, step);
  return run;
}

// Starting points on and next to binade boundaries, where the spacing of floats changes.
float anyStart(std::mt19937& rng) {
  const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
  if (kind == 0) return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  // The boundary is a power of two from 2^-12 to 1; the loop below then moves up to 40 adjacent
  // floats to either side.
  const float boundary = std::ldexp(1.0f, -std::uniform_int_distribution<int>(0, 12)(rng));
  float run = boundary;
  const int ulps = std::uniform_int_distribution<int>(-40, 40)(rng);
  for (int i = 0; i < std::abs(ulps); ++i) run = std::nextafter(run, ulps < 0 ? 0.0f : 2.0f);
  // Moving up from 1.0 would leave the range, so the start is capped at 1.
  return std::min(run, 1.0f);
}

float anyStep(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0: {  // halfway between two spacings of some binade: rounding alternates
      // Odd values 1 to 13. For example, 1 with exponent -24 gives 2^-25, half the float spacing
      // in [0.5, 1), so each addition is a tie.
      const float halves =
          static_cast<float>(2 * std::uniform_int_distribution<int>(0, 6)(rng) + 1);
      return std::ldexp(halves * 0.5f, -std::uniform_int_distribution<int>(14, 30)(rng));
    }
    case 1:
      return std::ldexp(1.0f, -std::uniform_int_distribution<int>(10, 30)(rng));
    default: {  // 1 / (width + 1) as the kernel forms it
      const float width = std::exp(std::uniform_real_distribution<float>(0.0f, 20.0f)(rng));
      return 1.0f / (width + 1.0f);
    }
  }
}

TEST(RunningFactor, RepeatedStepsGiveExactlyTheSingleSteps) {
  std::mt19937 rng(4242);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const float run = anyStart(rng);
    const float step = anyStep(rng);
    const int64_t count = std::uniform_int_distribution<int64_t>(0, 20000)(rng);
    // Exact equality is intended; a tolerance would hide a single wrong rounding.
    ASSERT_EQ(raiseRepeatedly(run, step, count), plainRaise(run, step, count))
        << std::hexfloat << run << " + " << step << " x " << count;
    ASSERT_EQ(lowerRepeatedly(run, step, count), plainLower(run, step, count))
        << std::hexfloat << run << " - " << step << " x " << count;
  }
}

TEST(RunningFactor, SettlesAtTheLimitsAndOnUnusableSteps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 2^40 steps are far too many to walk singly, so these cases also need a shortcut to finish.
  const int64_t many = int64_t{1} << 40;
  EXPECT_EQ(raiseRepeatedly(0.25f, 0.01f, many), 1.0f);
  EXPECT_EQ(lowerRepeatedly(0.75f, 0.01f, many), 0.0f);
  // A step too small to change the value leaves it where it is.
  EXPECT_EQ(raiseRepeatedly(0.5f, 1e-12f, many), 0.5f);
  EXPECT_EQ(raiseRepeatedly(0.3f, 0.0f, many), 0.3f);
  // A NaN step ends at the limit of the direction taken, not in NaN.
  EXPECT_EQ(raiseRepeatedly(0.3f, nan, many), 1.0f);
  EXPECT_EQ(lowerRepeatedly(0.3f, nan, many), 0.0f);
  EXPECT_EQ(raiseRepeatedly(nan, 0.1f, many), 1.0f);
  EXPECT_EQ(raiseRepeatedly(0.25f, 0.01f, 0), 0.25f);
  EXPECT_EQ(raiseRepeatedly(0.25f, 0.01f, -5), 0.25f);
}

}  // namespace
}  // namespace crop::test
