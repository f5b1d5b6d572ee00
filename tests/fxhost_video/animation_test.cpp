// Animated values: keys, interpolation to the stored 16.16 value, holds, and refusals.
#include "animation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_values.h"

namespace fxhost {
namespace {

// Exercises the animated parameter text, from parsing "Name=value@time" keys to the stored integer
// at a given moment. Three hand-built declarations stand in for a loaded module, so no effect has
// to run. Times are exact fractions of a second, and keys given as frame numbers become times only
// once a frame rate is supplied. That is why the order of mixed keys is checked apart from
// parsing.
DeclaredParam fixedSlider(const char* name) {
  DeclaredParam param;
  param.record.paramType = kParamTypeFixedSlider;
  std::snprintf(param.record.name, sizeof param.record.name, "%s", name);
  param.record.u.fixedSlider.validMin = 0;
  // The limits are stored values too: 100 in 16.16 is 100 × 65536 = 6553600. The refusal of 150
  // further down depends on this maximum.
  param.record.u.fixedSlider.validMax = 100 * 65536;
  param.record.u.fixedSlider.displayFlags = kFixedSliderDisplayPercent;
  return param;
}

DeclaredParam intSlider(const char* name) {
  DeclaredParam param;
  param.record.paramType = kParamTypeIntSlider;
  std::snprintf(param.record.name, sizeof param.record.name, "%s", name);
  param.record.u.intSlider.validMin = -30000;
  param.record.u.intSlider.validMax = 30000;
  return param;
}

DeclaredParam checkbox(const char* label) {
  DeclaredParam param;
  param.record.paramType = kParamTypeCheckbox;
  param.checkboxLabel = label;
  return param;
}

// The order matters: the read-back test picks these by index, 0 for the fixed slider, 1 for the
// integer and 2 for the checkbox.
const std::vector<DeclaredParam> kDeclared = {fixedSlider("Left"), intSlider("Edge Feather"),
                                              checkbox("Zoom")};
const Rational k25fps{25, 1};

int32_t at(const char* text, Rational seconds) {
  return parseAnimatedParam(kDeclared, text).valueAt(seconds, k25fps);
}

TEST(Animation, FixedValuesBetweenKeysAreStoredAsTheTypedDecimalWouldBe) {
  struct Case {
    const char* text;
    Rational seconds;
    const char* sameAs;  // the plain value that stores the same
  };
  const Case cases[] = {
      {"Left=10@0s,20@1s", {1, 2}, "Left=15"},
      {"Left=0@0s,20@2.5s", {1, 1}, "Left=8"},
      {"Left=0@0s,25@2s", {1, 25}, "Left=0.5"},
      // 1/3 of the way: 33.3333...% rounds once, as typing many threes does.
      {"Left=0@0s,100@3s", {1, 1}, "Left=33.33333333"},
      {"Left=0.1@0,0.2@1", {1, 50}, "Left=0.15"},  // frame keys: half way is 0.02 s at 25 fps
      {"Left=20@1s,10@2s", {3, 2}, "Left=15"},     // falling
      {"Left=5@1s,10@2s", {0, 1}, "Left=5"},       // holds before the first key
      {"Left=5@1s,10@2s", {9, 1}, "Left=10"},      // and after the last
      {"Left=5@1s,10@2s", {2, 1}, "Left=10"},      // on a key: its value
  };
  for (const Case& c : cases) {
    // Comparing with the plain parser's stored integer, not a floating-point number, demands
    // equality to the last of the 16 fraction bits.
    const ParamSetting plain = parseParamSetting(kDeclared, c.sameAs);
    EXPECT_EQ(at(c.text, c.seconds), plain.value)
        << c.text << " at " << c.seconds.num << "/" << c.seconds.den;
  }
}

TEST(Animation, HalvesRoundAwayFromZeroLikeTypedValues) {
  // 1/131072 % is half a unit of the 16.16 value: from 0 to 1/65536 the midpoint rounds up.
  EXPECT_EQ(at("Left=0@0s,0.0000152587890625@1s", {1, 2}), 1);
  // This is 1/131072 typed directly, the same half unit as the midpoint above, so typing and
  // interpolating have to round alike.
  EXPECT_EQ(parseFixed("0.00000762939453125"), 1);
}

TEST(Animation, IntegersAndCheckboxesHoldUntilTheNextKey) {
  // Just short of the key at 0.99 s, interpolation would give 9.9; the result stays 0 because
  // whole numbers step only on the key itself.
  EXPECT_EQ(at("Edge Feather=0@0s,10@1s", {99, 100}), 0);
  EXPECT_EQ(at("Edge Feather=0@0s,10@1s", {1, 1}), 10);
  // At 25 fps, 9/25 s is frame 9, the last one before the key at frame 10.
  EXPECT_EQ(at("Zoom=off@0,on@10", {9, 25}), 0);
  EXPECT_EQ(at("Zoom=off@0,on@10", {10, 25}), 1);
}

TEST(Animation, AFrameKeyAndASecondsKeyMeetAtTheFrameRate) {
  const AnimatedParam mixed = parseAnimatedParam(kDeclared, "Left=0@0,50@2s");
  EXPECT_NO_THROW(checkKeyOrder(mixed, k25fps));
  // Parsing accepts this pair, since without a rate frame 60 cannot be placed before or after 2 s;
  // only checkKeyOrder can refuse it.
  const AnimatedParam late = parseAnimatedParam(kDeclared, "Left=0@60,50@2s");
  EXPECT_THROW(checkKeyOrder(late, k25fps), ParamValueError);   // frame 60 is 2.4 s
  EXPECT_THROW(checkKeyOrder(late, {30, 1}), ParamValueError);  // 2 s: not after 2 s
  // At 31 fps frame 60 falls at about 1.94 s, before the 2 s key, so the same keys are now in
  // order. Keys must be strictly increasing: the tie at 30 fps above is refused.
  EXPECT_NO_THROW(checkKeyOrder(late, {31, 1}));
}

TEST(Animation, MalformedKeysAreRefusedWithTheKeyNamed) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Two keys in the same unit are compared while parsing, and an equal time counts as out of
  // order. The messages are fragments searched for in the error text, so wording around them may
  // change but these words may not.
  const Case cases[] = {
      {"Left=0@1s,5@1s", "keys out of order: '5@1s' does not come after '0@1s'"},
      {"Left=0@2s,5@1s", "keys out of order"},
      {"Left=0@0s,150@1s", "outside the valid range"},
      {"Left=0@-1s", "the time is negative"},
      {"Left=0@1.5", "a frame number is whole"},
      {"Left=0@xs", "the time is not seconds"},
      {"Left=0@0s,5", "has no time"},
      {"Width=0@0s", "declares no parameter 'Width'"},
      {"Edge Feather=1.5@0s", "is not a whole number"},
  };
  for (const Case& c : cases) {
    try {
      parseAnimatedParam(kDeclared, c.text);
      // Reached only when nothing was thrown; without it, text that parses by mistake would pass
      // unnoticed.
      ADD_FAILURE() << c.text << " was taken";
    } catch (const ParamValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.text << ": " << error.what();
    }
  }
}

TEST(Animation, StoredValuesReadBackExactly) {
  // 819200 / 65536 = 12.5. The text has to be exact, so a single unit, 1/65536, needs all sixteen
  // decimals on the next line.
  EXPECT_EQ(storedValueText(kDeclared[0], 819200), "12.5");
  EXPECT_EQ(storedValueText(kDeclared[0], 1), "0.0000152587890625");
  // -0.5 lies below this slider's minimum of 0, yet it is still written out: turning a stored
  // value into text does not apply the range.
  EXPECT_EQ(storedValueText(kDeclared[0], -32768), "-0.5");
  EXPECT_EQ(storedValueText(kDeclared[1], -4), "-4");
  EXPECT_EQ(storedValueText(kDeclared[2], 1), "on");
}

}  // namespace
}  // namespace fxhost
