/*
 * Feeds NAME=VALUE texts to parseParamSetting and checks either the parameter index and raw 32-bit
 * value it returns or the exact message of the ParamValueError it throws. Both case tables run
 * against the same declarations from cropLikeParams, so moving an entry there or changing its
 * range changes the results the rows expect. Accepted and refused texts have separate
 * parameterized suites, and a last test covers a layer parameter, which can take no value. The
 * list is built afresh for each call, so the cases do not depend on their order.
 */
#include "param_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace fxhost::test {
namespace {

DeclaredParam fixedSlider(const char* name, Fixed min, Fixed max) {
  DeclaredParam param;
  param.record.paramType = kParamTypeFixedSlider;
  // strncpy fills a short name's remaining bytes with zeros. The limit leaves the last byte of the
  // array as DeclaredParam set it, so that byte has to be zero already for a name that fills the
  // rest.
  std::strncpy(param.record.name, name, PARAM_NAME_SIZE - 1);
  // The limits are raw 16.16 values, not percents: 100 % is passed as 100 × 65536 = 6553600.
  param.record.u.fixedSlider.validMin = min;
  param.record.u.fixedSlider.validMax = max;
  param.record.u.fixedSlider.displayFlags = kFixedSliderDisplayPercent;
  return param;
}

DeclaredParam intSlider(const char* name, int32_t min, int32_t max) {
  DeclaredParam param;
  param.record.paramType = kParamTypeIntSlider;
  std::strncpy(param.record.name, name, PARAM_NAME_SIZE - 1);
  // Unlike the fixed slider, these limits are plain whole numbers and are not scaled by 65536.
  param.record.u.intSlider.validMin = min;
  param.record.u.intSlider.validMax = max;
  return param;
}

DeclaredParam checkbox(const char* name, const char* label) {
  DeclaredParam param;
  param.record.paramType = kParamTypeCheckbox;
  std::strncpy(param.record.name, name, PARAM_NAME_SIZE - 1);
  // The label is kept beside the record, not in it, so a checkbox can be found by its label when
  // its name is blank.
  param.checkboxLabel = label;
  return param;
}

// Shaped like the Crop module's declarations: a checkbox named by a blank, labelled "Zoom".
std::vector<DeclaredParam> cropLikeParams() {
  // The order matters: the expected indexes count from 1 in this list, so Left is 1, Zoom is 5 and
  // Edge Feather is 6. The messages for unknown names list the parameters in the same order.
  return {fixedSlider("Left", 0, 6553600),
          fixedSlider("Top", 0, 6553600),
          fixedSlider("Right", 0, 6553600),
          fixedSlider("Bottom", 0, 6553600),
          checkbox(" ", "Zoom"),
          intSlider("Edge Feather", -30000, 30000)};
}

struct Accepted {
  const char* text;
  // When true, the declared range is not enforced, but the value must still fit 32 bits.
  bool allowOutOfRange;
  int index;
  // The raw stored value: percent × 65536 for the fixed sliders, the number itself for Edge
  // Feather, normally 0 or 1 for the checkbox.
  int32_t value;
};

// Names the case in test listings.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.text; }

class ParamSettingAcceptedTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParamSettingAcceptedTest, StoresTheControlsValue) {
  const Accepted& c = GetParam();
  const ParamSetting setting = parseParamSetting(cropLikeParams(), c.text, c.allowOutOfRange);
  EXPECT_EQ(setting.index, c.index) << c.text;
  EXPECT_EQ(setting.value, c.value) << c.text;
}

// The range applies to the rounded value. Left=-0.00000762939453124 rounds to 0 and passes without
// allowOutOfRange, while the same text ending in 5 is exactly half a step, becomes -1 and needs
// it. The checkbox answers to its label and to its blank name, both giving index 5. No name
// generator is passed because these texts hold characters that test names may not contain.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParamSettingAcceptedTest,
    ::testing::Values(
        Accepted{"Left=10", false, 1, 655360}, Accepted{"Top=12.5", false, 2, 819200},
        Accepted{"Right=100", false, 3, 6553600}, Accepted{"Bottom=0", false, 4, 0},
        Accepted{"Left=10%", false, 1, 655360}, Accepted{"Left=+3", false, 1, 196608},
        // Exponent forms, moved digit by digit: 1.25e1 is 12.5 exactly.
        Accepted{"Left=1e2", false, 1, 6553600}, Accepted{"Left=1.25e1", false, 1, 819200},
        Accepted{"Left=125E-1", false, 1, 819200}, Accepted{"Left=5e-1", false, 1, 32768},
        Accepted{"Edge Feather=1.5e1", false, 6, 15},
        Accepted{"Edge Feather=-2e+2", false, 6, -200}, Accepted{"Left=.5", false, 1, 32768},
        Accepted{"Left=007.25", false, 1, 475136},
        // 33.3333 × 65536 = 2184530.9... and 0.1 × 65536 = 6553.6: nearest.
        Accepted{"Left=33.3333", false, 1, 2184531}, Accepted{"Left=0.1", false, 1, 6554},
        // Exactly half a step (2^-17) goes away from zero; a hair below it does not.
        Accepted{"Left=0.00000762939453125", false, 1, 1},
        Accepted{"Left=0.00000762939453124", false, 1, 0},
        Accepted{"Left=-0.00000762939453125", true, 1, -1},
        Accepted{"Left=-0.00000762939453124", false, 1, 0},
        // Binary floating point would round 100.0000076293945312 (just below the half) up.
        Accepted{"Right=100.0000076293945312", false, 3, 6553600},
        Accepted{"Left=-12.5", true, 1, -819200}, Accepted{"Left=150", true, 1, 9830400},
        Accepted{"Left=32767.99998474121", true, 1, 2147483647},
        Accepted{"Left=-32768", true, 1, -2147483647 - 1}, Accepted{"Edge Feather=4", false, 6, 4},
        Accepted{"Edge Feather=-30000", false, 6, -30000},
        Accepted{"Edge Feather=30000", false, 6, 30000},
        Accepted{"Edge Feather=30001", true, 6, 30001},
        Accepted{"Edge Feather=-2147483648", true, 6, -2147483647 - 1},
        Accepted{"Zoom=on", false, 5, 1}, Accepted{"Zoom=off", false, 5, 0},
        Accepted{"Zoom=1", false, 5, 1}, Accepted{"Zoom=0", false, 5, 0},
        Accepted{"Zoom=ON", false, 5, 1}, Accepted{"Zoom=-1", true, 5, -1},
        Accepted{" =on", false, 5, 1}));

struct Refused {
  const char* text;
  bool allowOutOfRange;
  // The whole of what(), compared exactly, so rewording a message means changing its row here.
  const char* message;
};

// Names the case in test listings.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.text; }

class ParamSettingRefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(ParamSettingRefusedTest, SaysWhatIsWrong) {
  const Refused& c = GetParam();
  // FAIL is reached only if the call returns. An exception of another type is not caught here and
  // goes on to the test framework, which reports it as a failure.
  try {
    parseParamSetting(cropLikeParams(), c.text, c.allowOutOfRange);
    FAIL() << "accepted " << c.text;
  } catch (const ParamValueError& error) {
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

// Several checks can object to one text, and the rows fix which one speaks. 1e9 fits 32 bits, so
// its range is reported; 25e-1 is 2.5, so it is not whole. With the range waived, the type's own
// limit remains: 32768 × 65536 is 2^31, one more than an int32_t holds.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParamSettingRefusedTest,
    ::testing::Values(
        Refused{"Left", false, "'Left': expected NAME=VALUE"},
        Refused{"Width=3", false,
                "'Width=3': the module declares no parameter 'Width' (it declares Left, Top, "
                "Right, Bottom, Zoom, Edge Feather)"},
        Refused{"left=3", false,
                "'left=3': the module declares no parameter 'left' (it declares Left, Top, "
                "Right, Bottom, Zoom, Edge Feather)"},
        Refused{"Left=", false, "'Left=': '' is not a decimal number"},
        Refused{"Left=abc", false, "'Left=abc': 'abc' is not a decimal number"},
        Refused{"Left=1.2.3", false, "'Left=1.2.3': '1.2.3' is not a decimal number"},
        Refused{"Left=5.", false, "'Left=5.': '5.' is not a decimal number"},
        Refused{"Left= 5", false, "'Left= 5': ' 5' is not a decimal number"},
        Refused{"Left=-", false, "'Left=-': '-' is not a decimal number"},
        Refused{"Left=150", false, "'Left=150': outside the valid range 0 to 100"},
        Refused{"Left=100.00001", false, "'Left=100.00001': outside the valid range 0 to 100"},
        Refused{"Top=-1", false, "'Top=-1': outside the valid range 0 to 100"},
        Refused{"Left=32768", true,
                "'Left=32768': '32768' is too large for a 16.16 value (about -32768 to "
                "32767.99998)"},
        Refused{"Edge Feather=30001", false,
                "'Edge Feather=30001': outside the valid range -30000 to 30000"},
        // A number in exponent form is a number, and its range is what is wrong.
        Refused{"Edge Feather=1e9", false,
                "'Edge Feather=1e9': outside the valid range -30000 to 30000"},
        Refused{"Edge Feather=25e-1", false, "'Edge Feather=25e-1': '25e-1' is not a whole number"},
        Refused{"Left=1e", false, "'Left=1e': '1e' is not a decimal number"},
        Refused{"Left=1e+", false, "'Left=1e+': '1e+' is not a decimal number"},
        Refused{"Left=e5", false, "'Left=e5': 'e5' is not a decimal number"},
        Refused{"Edge Feather=2.5", false, "'Edge Feather=2.5': '2.5' is not a whole number"},
        Refused{"Edge Feather=2147483648", true,
                "'Edge Feather=2147483648': does not fit a 32-bit value"},
        Refused{"Zoom=yes", false, "'Zoom=yes': 'yes' is not on, off, 1 or 0"},
        Refused{"Zoom=2", false, "'Zoom=2': a checkbox is on, off, 1 or 0"}));

TEST(ParamSettingTest, ALayerTakesNoValue) {
  DeclaredParam layer;
  layer.record.paramType = kParamTypeLayer;
  std::strncpy(layer.record.name, "Matte", PARAM_NAME_SIZE - 1);
  // The name matches and the range is waived, which leaves the layer type as the reason for the
  // refusal.
  EXPECT_THROW(parseParamSetting({layer}, "Matte=1", true), ParamValueError);
}

}  // namespace
}  // namespace fxhost::test
