// Parameter setup of the real module: the six declarations, their texts and the UI registration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crop_session.h"

namespace {

using crop_test::textKey;
using fxhost::CheckedSession;
using fxhost::DeclaredParam;
using fxhost::HostSession;

// The low 16 bits hold the fraction, so 100 becomes 100 * 65536.
constexpr Fixed kPercent100 = 100 << 16;  // 6553600

// The record as the module must fill it, every field not named left zero.
ParamRecord expectedRecord(int32_t index) {
  ParamRecord record;
  // This also clears padding and the union bytes a parameter type does not use. expectSameRecord
  // compares the value area with memcmp, so a leftover stack byte here would count as a
  // difference.
  std::memset(&record, 0, sizeof record);
  record.paramId = index;
  // The four edges differ in name and id alone. Whatever is not set here keeps the zero from the
  // memset.
  const auto percentSlider = [&](const char* name) {
    record.paramType = kParamTypeFixedSlider;
    std::strcpy(record.name, name);
    record.u.fixedSlider.validMax = kPercent100;
    record.u.fixedSlider.sliderMax = kPercent100;
    record.u.fixedSlider.precision = 1;
    record.u.fixedSlider.displayFlags = kFixedSliderDisplayPercent;
  };
  switch (index) {
    case 1:
      percentSlider("Left");
      break;
    case 2:
      percentSlider("Top");
      break;
    case 3:
      percentSlider("Right");
      break;
    case 4:
      percentSlider("Bottom");
      break;
    case 5:
      // The name is a single space because the visible text "Zoom" travels as the checkbox label.
      // The value area stays zero, so the label pointer is null, matching what expectSameRecord
      // puts in the actual copy.
      record.paramType = kParamTypeCheckbox;
      std::strcpy(record.name, " ");
      break;
    case 6:
      record.paramType = kParamTypeIntSlider;
      std::strcpy(record.name, "Edge Feather");
      // The two ranges differ on purpose: the slider travels from -100 to 100, while values from
      // -30000 to 30000 are valid.
      record.u.intSlider.validMin = -30000;
      record.u.intSlider.validMax = 30000;
      record.u.intSlider.sliderMin = -100;
      record.u.intSlider.sliderMax = 100;
      break;
  }
  return record;
}

// Field by field, the whole name and the whole value area included; a checkbox's label pointer
// is the host's own copy and is compared by its text elsewhere.
void expectSameRecord(const ParamRecord& actual, const ParamRecord& expected) {
  EXPECT_EQ(actual.paramId, expected.paramId);
  EXPECT_EQ(actual.uiFlags, expected.uiFlags);
  EXPECT_EQ(actual.paramType, expected.paramType);
  // Taking the whole array, not the text up to its terminator, also compares the bytes behind a
  // short name. Expected names must therefore be padded with zeros.
  EXPECT_EQ(std::string(actual.name, sizeof actual.name),
            std::string(expected.name, sizeof expected.name));
  EXPECT_EQ(actual.flags, expected.flags);
  // The records are const, so the label pointer has to be blanked in copies.
  auto actualValue = actual.u;
  auto expectedValue = expected.u;
  if (actual.paramType == kParamTypeCheckbox) actualValue.checkbox.checkboxLabel = nullptr;
  EXPECT_EQ(std::memcmp(&actualValue, &expectedValue, sizeof actualValue), 0)
      << "value fields of parameter " << actual.paramId << " differ";
}

// Each test gets a freshly loaded session with global setup done. After the test body the session
// must have torn down without leaks or recorded faults, so every test here also checks the
// module's cleanup.
class ParameterSetup : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, but TearDown still runs.
  void SetUp() override { ASSERT_EQ(session->globalSetup(), 0); }
  void TearDown() override {
    // Teardown has to come before the leak check, or what the module holds between setup and
    // teardown could be counted as leaked.
    session->globalTeardown();
    EXPECT_TRUE(session->checkLeaks().empty());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(session->faults().empty()) << session->faults().front();
  }

  std::unique_ptr<CheckedSession> session = crop_test::loadCrop();
};

TEST_F(ParameterSetup, DeclaresTheSixParametersInOrderWithEveryField) {
  EXPECT_EQ(session->paramSetup(), 0);
  const auto& declared = session->declaredParams();
  // The size must be certain before the loop and the label check index into the list.
  ASSERT_EQ(declared.size(), 6u);
  // Parameter numbers start at 1 because 0 is the layer, while the list of declarations starts at
  // 0. Parameter 5, the checkbox, is therefore declared[4].
  for (int32_t index = 1; index <= 6; ++index) {
    SCOPED_TRACE(index);
    // The module passes -1 as the position in each call; the parameter's number is carried by
    // paramId inside the record.
    EXPECT_EQ(declared[index - 1].index, -1);
    expectSameRecord(declared[index - 1].record, expectedRecord(index));
  }
  EXPECT_EQ(declared[4].checkboxLabel, "Zoom");
  // Six declared parameters plus the layer at index 0 make 7.
  EXPECT_EQ(session->output().numParams, 7);
  EXPECT_EQ(session->log().arguments("addParam"),
            (std::vector<std::string>{"-1 \"Left\"", "-1 \"Top\"", "-1 \"Right\"", "-1 \"Bottom\"",
                                      "-1 \" \"", "-1 \"Edge Feather\""}));
}

TEST_F(ParameterSetup, ReadsTheTextsInTheirOrder) {
  ASSERT_EQ(session->paramSetup(), 0);
  // Text 6 is fetched before the others, so this order is not that of the declarations. A
  // reordering of the lookups fails here even if the resulting parameters are the same.
  EXPECT_EQ(session->log().arguments("getString"),
            (std::vector<std::string>{"6", "1", "2", "3", "4", "5", "7"}));
}

TEST_F(ParameterSetup, RegistersForCompositionViewEventsOnly) {
  ASSERT_EQ(session->paramSetup(), 0);
  // The optional is dereferenced next, so an absent registration must end the test here.
  ASSERT_TRUE(session->uiRegistration().has_value());
  const OverlayUiRegistration& registration = *session->uiRegistration();
  EXPECT_EQ(registration.reserved, 0);
  // Equality, not a bit test, so a registration that asked for further views would fail.
  EXPECT_EQ(registration.eventViews, kEventViewComposition);
  EXPECT_EQ(registration.uiWidth, 0);
  EXPECT_EQ(registration.uiHeight, 0);
  for (int32_t size : registration.reservedSizes) EXPECT_EQ(size, 0);
  // After the parameters.
  EXPECT_EQ(session->log().entries().back().function, "registerUi");
}

TEST_F(ParameterSetup, StopsAtTheFirstFailingAddParam) {
  // A marker value that setup would not produce: if it is still there afterwards, the failed setup
  // did not write the count.
  session->output().numParams = 123;
  // The third addParam call, the one for "Right", returns 9, and paramSetup must hand that same
  // code back.
  session->failAddParamAt(3, 9);
  EXPECT_EQ(session->paramSetup(), 9);
  // The refused call is logged but declares nothing, so there are three calls and two parameters.
  ASSERT_EQ(session->declaredParams().size(), 2u);
  EXPECT_STREQ(session->declaredParams()[1].record.name, "Top");
  EXPECT_EQ(session->log().count("addParam"), 3u);
  EXPECT_EQ(session->log().count("registerUi"), 0u);
  EXPECT_FALSE(session->uiRegistration().has_value());
  EXPECT_EQ(session->output().numParams, 123);
  EXPECT_EQ(crop_test::message(*session), "");
}

TEST_F(ParameterSetup, ReachesTheHostsParameterArray) {
  ASSERT_EQ(session->paramSetup(), 0);
  ASSERT_EQ(session->paramCount(), 7);
  EXPECT_EQ(session->param(0).paramType, kParamTypeLayer);
  EXPECT_EQ(session->paramIndex("Edge Feather"), 6);
  // The checkbox is found by its label, since its own name is a space.
  EXPECT_EQ(session->paramIndex("Zoom"), 5);
  EXPECT_EQ(session->param(1).u.fixedSlider.validMax, kPercent100);
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// consist of letters, digits or underscores.
struct Translation {
  const char* name;
  const char* key;
  std::string text;
  int index;             // the declared parameter it names
  std::string expected;  // its name, or for Zoom its checkbox label
};

// Without this, GoogleTest would print the struct as raw bytes, pointers included.
void PrintTo(const Translation& t, std::ostream* os) { *os << t.name; }

// Inheriting the fixture gives each row its own session with the same setup and leak checks.
class ParameterTexts : public ParameterSetup, public ::testing::WithParamInterface<Translation> {};

TEST_P(ParameterTexts, ComeFromTheHostsTranslationsAndFitTheName) {
  // The texts are read during paramSetup, so the translation must be in place before it.
  session->setTranslation(textKey(GetParam().key), GetParam().text);
  ASSERT_EQ(session->paramSetup(), 0);
  ASSERT_EQ(session->declaredParams().size(), 6u);
  const DeclaredParam& param = session->declaredParams()[GetParam().index - 1];
  // Wrapping the key in a string compares the characters; comparing two const char pointers would
  // compare addresses.
  const bool isLabel = std::string(GetParam().key) == "kStrZoomLabelText";
  if (isLabel) {
    EXPECT_EQ(param.checkboxLabel, GetParam().expected);
    EXPECT_STREQ(param.record.name, " ");
  } else {
    EXPECT_EQ(std::string(param.record.name), GetParam().expected);
  }
  // A cut name leaves everything after it as declared: nothing ran over.
  ParamRecord expected = expectedRecord(GetParam().index);
  if (!isLabel) {
    // The default name is wiped first, since a shorter text would leave its tail behind: "Unten"
    // copied over "Bottom" would otherwise end in the old "m".
    std::memset(expected.name, 0, sizeof expected.name);
    std::memcpy(expected.name, GetParam().expected.data(), GetParam().expected.size());
  }
  expectSameRecord(param.record, expected);
}

// Twenty two-byte characters: 40 bytes, of which 31 would split the sixteenth.
const std::string kWideLetters = [] {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "\xC3\xA9";  // é
  return text;
}();

// The rows cover a short text, one of exactly 31 bytes, longer ones cut to 31, and two-byte
// letters, where 15 whole letters give 30 bytes. "Vergr..." is written as two literals because a
// hex escape would swallow the "e" that follows it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParameterTexts,
    ::testing::Values(Translation{"Left", "kStrLeftLabelText", "Links", 1, "Links"},
                      Translation{"Bottom", "kStrBottomLabelText", "Unten", 4, "Unten"},
                      Translation{"ZoomLabel", "kStrZoomLabelText",
                                  "Vergr\xC3\xB6\xC3\x9F"
                                  "ern",
                                  5,
                                  "Vergr\xC3\xB6\xC3\x9F"
                                  "ern"},
                      Translation{"ZoomName", "kStrSpaceLabelText", "-", 5, "-"},
                      Translation{"Feather", "kStrFeatherLabelText", "Kantenweichheit", 6,
                                  "Kantenweichheit"},
                      Translation{"ExactlyFits", "kStrTopLabelText", std::string(31, 'T'), 2,
                                  std::string(31, 'T')},
                      Translation{"LongAsciiIsCut", "kStrRightLabelText", std::string(40, 'R'), 3,
                                  std::string(31, 'R')},
                      Translation{"LongFeatherIsCut", "kStrFeatherLabelText", std::string(64, 'F'),
                                  6, std::string(31, 'F')},
                      Translation{"CutAtACharacterBoundary", "kStrLeftLabelText", kWideLetters, 1,
                                  kWideLetters.substr(0, 30)}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
