// frei0r parameter values (doubles, conventionally 0..1) to and from the values the module's
// declared parameters hold. One rule per kind of control:
//   percentage Fixed slider  the fraction of 100 %: 0.125 is 12.5 %, value = round(v × 6553600)
//   other Fixed slider       v over the slider range: sliderMin + v × (sliderMax − sliderMin)
//   integer slider           v over the slider range, rounded to the nearest whole number
//   checkbox                 a frei0r bool: on from 0.5
// Beyond 0..1 a slider goes on in a straight line as far as the control's valid range allows and
// is clamped there (so ±infinity lands on its ends); NaN means the declared default. Rounding is
// to nearest, halves away from zero.
#pragma once

#include <cstdint>
#include <string>

#include "effect_host.h"
#include "host_session.h"

namespace frei0r_bridge {

// Whether the bridge offers a control of this kind; others stay at their declared value.
bool isMappable(const ParamRecord& declared);

// F0R_PARAM_BOOL for a checkbox, F0R_PARAM_DOUBLE for a slider.
int frei0rType(const ParamRecord& declared);

// The value the module's parameter record holds for the frei0r value `value`.
int32_t moduleValue(const ParamRecord& declared, double value);

// The frei0r value that stands for the module value `value` (for the declared defaults).
double frei0rValue(const ParamRecord& declared, int32_t value);

// The declared default of a mappable control.
int32_t declaredDefault(const ParamRecord& declared);

// One line for the host's parameter list: what 0 and 1 mean, and the default.
std::string explanation(const fxhost::DeclaredParam& declared);

}  // namespace frei0r_bridge
