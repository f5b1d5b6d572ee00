#include "running_factor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace crop {

namespace {

// Running factors of columns outside the area are still stepped, since later columns start from
// them; such stretches can be billions of columns long. Within one binade every step moves the
// factor by the same multiple of the binade's spacing (unless the step lies exactly halfway
// between two multiples, where ties to even alternate), so those steps are taken at once with
// exactly the result of stepping one by one. The bound only guards the plain loop.
constexpr int64_t kMaxPlainSteps = int64_t{1} << 26;

struct Stretch {
  int64_t steps;
  double delta;
};

Stretch uniformStretch(float run, float step, int64_t count, bool up) {
  if (count <= 0 || !(run >= std::numeric_limits<float>::min()) || !(run < 1.0f) ||
      !(step > 0.0f)) {
    return {0, 0.0};
  }
  int exponent = 0;
  std::frexp(run, &exponent);  // run lies in [2^(exponent-1), 2^exponent)
  const double spacing = std::ldexp(1.0, exponent - 24);
  const double units = static_cast<double>(step) / spacing;
  const double whole = std::floor(units);
  if (units - whole == 0.5) return {0, 0.0};
  const double perStep = units - whole < 0.5 ? whole : whole + 1.0;
  if (perStep < 1.0) return {0, 0.0};
  // Stay a full spacing clear of the binade's ends, where the spacing changes.
  const double room = up ? (std::ldexp(1.0, exponent) - static_cast<double>(run)) / spacing
                         : (static_cast<double>(run) - std::ldexp(1.0, exponent - 1)) / spacing;
  const double fit = std::floor((room - 1.0) / perStep);
  if (fit < 1.0) return {0, 0.0};
  return {std::min(count, static_cast<int64_t>(fit)), (up ? perStep : -perStep) * spacing};
}

template <float (*Step)(float, float), bool kUp>
float stepRepeatedly(float run, float step, int64_t count) {
  int64_t plainSteps = 0;
  while (count > 0 && plainSteps < kMaxPlainSteps) {
    const float next = Step(run, step);
    if (next == run) break;  // settled: every further step gives the same value
    run = next;
    --count;
    ++plainSteps;
    const Stretch stretch = uniformStretch(run, step, count, kUp);
    if (stretch.steps > 0) {
      run = static_cast<float>(static_cast<double>(run) +
                               static_cast<double>(stretch.steps) * stretch.delta);
      count -= stretch.steps;
    }
  }
  return run;
}

}  // namespace

float raiseRepeatedly(float run, float step, int64_t count) {
  return stepRepeatedly<raise, true>(run, step, count);
}

float lowerRepeatedly(float run, float step, int64_t count) {
  return stepRepeatedly<lower, false>(run, step, count);
}

}  // namespace crop
