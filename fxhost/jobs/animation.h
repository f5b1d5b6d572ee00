// Parameter values that change over time, as a person types them: "Left=0@0s,20@2.5s" (keys at
// seconds) or "Left=0@0,20@60" (keys at frame numbers), or a plain "Left=12.5" that never changes.
// Fixed sliders move linearly between keys; integer sliders and checkboxes hold each key until the
// next. Before the first key and after the last the value holds. A value between keys is the
// exact interpolation of the typed decimals, rounded once to 16.16 as a typed value is (halves
// away from zero), so "Left=10@0s,20@1s" at 0.5 s stores exactly what "Left=15" stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_session.h"
#include "param_values.h"
#include "rational.h"

namespace fxhost {

struct AnimationKey {
  bool atFrame = false;  // the time is a frame number, else seconds
  Rational time;
  Rational typed;     // the number typed, for Fixed sliders
  int32_t value = 0;  // as stored
  std::string text;   // "20@2.5s", for messages
};

struct AnimatedParam {
  int index = 0;  // into the host's parameter array
  std::string name;
  bool interpolates = false;  // a Fixed slider
  std::vector<AnimationKey> keys;

  bool animated() const { return keys.size() > 1; }
  // The stored value at `seconds`; frame keys are placed at frame ÷ frameRate.
  int32_t valueAt(Rational seconds, Rational frameRate) const;
};

// "NAME=KEY[,KEY...]", KEY "VALUE[@TIME]" with TIME "Ns" (decimal seconds) or "N" (a frame
// number). Each value is checked as parseParamSetting checks it. Throws ParamValueError for a
// malformed key, a negative time, or keys whose times do not increase.
AnimatedParam parseAnimatedParam(const std::vector<DeclaredParam>& declared, std::string_view text,
                                 bool allowOutOfRange = false);

// Refuses keys of mixed kinds that are out of order once frames are placed at this rate.
void checkKeyOrder(const AnimatedParam& param, Rational frameRate);

// A stored value as a person reads it: "12.5" for a Fixed slider, "4" or "on" otherwise.
std::string storedValueText(const DeclaredParam& param, int32_t value);

// A decimal "[+-]digits[.digits]" exactly; throws ParamValueError.
Rational parseDecimal(std::string_view text);

}  // namespace fxhost
