/*
 * Translates control values between a host's doubles and the 32-bit whole numbers in the module's
 * parameter records, and words the ranges for the host's parameter list. The functions keep no
 * state; they branch on paramType first, because it decides which member of the record's union may
 * be read. moduleValue() takes whatever a host sends, so it deals with NaN, then scales, clamps
 * and rounds. frei0rValue() goes the other way and does neither clamping nor rounding.
 */
#include "param_mapping.h"

// frei0r.h declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace frei0r_bridge {

namespace {

// 100 % as a Fixed value: a frei0r 1.0.
constexpr double kFixedPerFraction = 100.0 * 65536.0;
// Divides a Fixed value down to the number people read: 819200 / 65536 is 12.5.
constexpr double kFixedOne = 65536.0;
constexpr double kCheckboxOnFrom = 0.5;

bool isPercent(const FixedSliderDef& slider) {
  return (slider.displayFlags & kFixedSliderDisplayPercent) != 0;
}

// v over [low, high], in double.
double alongRange(double value, int32_t low, int32_t high) {
  // The ends are widened before subtracting, since high - low could overflow int32_t. A value of
  // 0.25 over 0 to 200 gives 50, and 1.5 gives 300.
  return static_cast<double>(low) + value * (static_cast<double>(high) - static_cast<double>(low));
}

// Clamped into [a, b] (either order) and rounded; the bounds are whole, so the result stays in.
int32_t roundedWithin(double value, int32_t a, int32_t b) {
  // std::clamp needs its lower bound first, so the bounds are sorted here.
  const double low = static_cast<double>(std::min(a, b));
  const double high = static_cast<double>(std::max(a, b));
  // Clamping must precede the cast, as converting a double outside int32_t's range is undefined.
  // It does not stop NaN, which callers have to catch beforehand.
  return static_cast<int32_t>(std::round(std::clamp(value, low, high)));
}

double fractionOfRange(int32_t value, int32_t low, int32_t high) {
  // Avoids dividing zero by zero. A reversed range still works: 75 between 100 and 50 is 0.5.
  if (low == high) return 0.0;
  return (static_cast<double>(value) - static_cast<double>(low)) /
         (static_cast<double>(high) - static_cast<double>(low));
}

std::string number(double value) {
  char text[32];
  // %.10g drops trailing zeros, so 12.5 stays "12.5"; sign, ten digits, point and exponent fit
  // easily in 32 bytes.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

bool isMappable(const ParamRecord& declared) {
  return declared.paramType == kParamTypeFixedSlider || declared.paramType == kParamTypeIntSlider ||
         declared.paramType == kParamTypeCheckbox;
}

int frei0rType(const ParamRecord& declared) {
  return declared.paramType == kParamTypeCheckbox ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
}

int32_t moduleValue(const ParamRecord& declared, double value) {
  switch (declared.paramType) {
    case kParamTypeCheckbox:
      // Comparing NaN with the threshold is false, which would switch off a checkbox that is on by
      // default.
      if (std::isnan(value)) return declaredDefault(declared);
      return value >= kCheckboxOnFrom ? 1 : 0;
    case kParamTypeFixedSlider: {
      const FixedSliderDef& slider = declared.u.fixedSlider;
      if (std::isnan(value)) return slider.defaultValue;
      // A percentage ignores the slider's range: 0.125 becomes 819200 whatever sliderMin and
      // sliderMax are.
      const double fixed = isPercent(slider)
                               ? value * kFixedPerFraction
                               : alongRange(value, slider.sliderMin, slider.sliderMax);
      return roundedWithin(fixed, slider.validMin, slider.validMax);
    }
    case kParamTypeIntSlider: {
      const IntSliderDef& slider = declared.u.intSlider;
      if (std::isnan(value)) return slider.defaultValue;
      // The slider range sets the scale and the valid range sets the limit. With a slider of 0 to
      // 100 and valid values of 0 to 250, 1.5 gives 150 and 3 gives 250.
      return roundedWithin(alongRange(value, slider.sliderMin, slider.sliderMax), slider.validMin,
                           slider.validMax);
    }
    default:
      // For any other kind the host's value is ignored and the record's own value returned.
      return declared.u.value;
  }
}

int32_t declaredDefault(const ParamRecord& declared) {
  switch (declared.paramType) {
    case kParamTypeCheckbox:
      // Any nonzero default counts as on and is reduced to 1, the same form moduleValue() gives.
      return declared.u.checkbox.defaultValue != 0 ? 1 : 0;
    case kParamTypeFixedSlider:
      return declared.u.fixedSlider.defaultValue;
    case kParamTypeIntSlider:
      return declared.u.intSlider.defaultValue;
    default:
      return declared.u.value;
  }
}

double frei0rValue(const ParamRecord& declared, int32_t value) {
  switch (declared.paramType) {
    case kParamTypeCheckbox:
      return value != 0 ? 1.0 : 0.0;
    case kParamTypeFixedSlider: {
      const FixedSliderDef& slider = declared.u.fixedSlider;
      // Undoes the scaling in moduleValue(): 819200 gives 0.125, which maps back to 819200.
      return isPercent(slider) ? static_cast<double>(value) / kFixedPerFraction
                               : fractionOfRange(value, slider.sliderMin, slider.sliderMax);
    }
    case kParamTypeIntSlider:
      return fractionOfRange(value, declared.u.intSlider.sliderMin, declared.u.intSlider.sliderMax);
    default:
      return 0.0;
  }
}

std::string explanation(const fxhost::DeclaredParam& param) {
  const ParamRecord& declared = param.record;
  switch (declared.paramType) {
    case kParamTypeCheckbox:
      return std::string("on or off") +
             (declared.u.checkbox.defaultValue != 0 ? " (default on)" : " (default off)");
    case kParamTypeFixedSlider: {
      const FixedSliderDef& slider = declared.u.fixedSlider;
      if (isPercent(slider)) {
        // kFixedOne is a double, so these divisions keep their fractions. The limits shown are the
        // valid range, the one moduleValue() clamps to.
        return "percent as a fraction: 0.125 is 12.5 %, " + number(slider.validMin / kFixedOne) +
               " to " + number(slider.validMax / kFixedOne) + " % (default " +
               number(slider.defaultValue / kFixedOne) + " %)";
      }
      // Both ranges appear because they can differ: the slider's ends tell what 0 and 1 mean, the
      // valid ends where values stop.
      return "0 is " + number(slider.sliderMin / kFixedOne) + ", 1 is " +
             number(slider.sliderMax / kFixedOne) + ", clamped to " +
             number(slider.validMin / kFixedOne) + " to " + number(slider.validMax / kFixedOne) +
             " (default " + number(slider.defaultValue / kFixedOne) + ")";
    }
    case kParamTypeIntSlider: {
      const IntSliderDef& slider = declared.u.intSlider;
      return "0 is " + std::to_string(slider.sliderMin) + ", 1 is " +
             std::to_string(slider.sliderMax) + ", rounded, clamped to " +
             std::to_string(slider.validMin) + " to " + std::to_string(slider.validMax) +
             " (default " + std::to_string(slider.defaultValue) + ")";
    }
    default:
      return {};
  }
}

}  // namespace frei0r_bridge
