// Update of the parameter controls (command 14): Edge Feather greyed out while Zoom is on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crop_session.h"

namespace {

using crop_test::kAcquireFailed;
using crop_test::kReleaseFailed;
using crop_test::message;
using crop_test::showsError;
using fxhost::CheckedSession;
using fxhost::HostSession;

// Indices into the host's array, where record 0 comes before the declared parameters; Zoom is
// therefore the fifth one declared and Edge Feather the sixth.
constexpr int kZoom = 5;
constexpr int kEdgeFeather = 6;

// Every field but uiFlags, compared as bytes, name and value area whole.
void expectSameApartFromUiFlags(const ParamRecord& a, const ParamRecord& b) {
  // Checks field by field, so a field added to ParamRecord needs a line here or a change to it
  // goes unnoticed.
  EXPECT_EQ(a.changeFlags, b.changeFlags);
  EXPECT_EQ(a.paramType, b.paramType);
  EXPECT_EQ(std::memcmp(a.name, b.name, sizeof a.name), 0);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(std::memcmp(&a.u, &b.u, sizeof a.u), 0);
}

// Copies the records by value, so a later write by the effect does not change the snapshot along
// with the original.
std::vector<ParamRecord> snapshot(CheckedSession& session) {
  std::vector<ParamRecord> records;
  for (int i = 0; i < session.paramCount(); ++i) records.push_back(session.param(i));
  return records;
}

class UpdateParamUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session->globalSetup(), 0);
    ASSERT_EQ(session->paramSetup(), 0);
    // Host state the copy must carry over unchanged.
    session->param(kEdgeFeather).u.value = 12;
    // Distinct non-zero values, so that an update built from a blank record, and not copied from
    // the host's, fails the comparison.
    session->param(kEdgeFeather).changeFlags = kParamChangeFlagChanged;
    session->param(kEdgeFeather).flags = 0x10;
    // The setups have logged calls of their own; the tests below count what the update does.
    session->log().clear();
  }
  void TearDown() override { session->globalTeardown(); }

  std::unique_ptr<CheckedSession> session = crop_test::loadCrop();
};

// One state of the host's two records and the uiFlags the effect must hand over for it. The host's
// old uiFlags vary too, because they must not influence the result.
struct ZoomCase {
  int32_t zoom;
  int32_t hostUiFlags;  // what the host's own Edge Feather record says before the call
  int32_t expected;
};

void PrintTo(const ZoomCase& c, std::ostream* os) {
  *os << "zoom " << c.zoom << ", host uiFlags " << c.hostUiFlags;
}

class UpdateParamUiZoom : public UpdateParamUi, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(UpdateParamUiZoom, HandsOverACopyOfEdgeFeatherWithOnlyUiFlagsSet) {
  // Zoom and the old uiFlags are set before the snapshot, so any difference found afterwards comes
  // from the update.
  session->setParamValue(kZoom, GetParam().zoom);
  session->param(kEdgeFeather).uiFlags = GetParam().hostUiFlags;
  const auto before = snapshot(*session);
  EXPECT_EQ(session->updateParamUi(), 0);
  // ASSERT, since the next line reads element 0 and must not run on an empty list.
  ASSERT_EQ(session->controlUpdates().size(), 1u);
  const auto& update = session->controlUpdates()[0];
  EXPECT_EQ(update.index, kEdgeFeather);
  EXPECT_EQ(update.record.uiFlags, GetParam().expected);
  // The handed-over record is compared with the host's own, so the 12, the change flag and the
  // 0x10 from SetUp must all have been carried over.
  expectSameApartFromUiFlags(update.record, session->param(kEdgeFeather));
  // The host's own records are read, never written.
  const auto after = snapshot(*session);
  // Goes through every record, not just Edge Feather, and uiFlags is checked separately because
  // the helper leaves it out.
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].uiFlags, before[i].uiFlags);
    expectSameApartFromUiFlags(after[i], before[i]);
  }
  EXPECT_EQ(message(*session), "");
  EXPECT_FALSE(showsError(*session));
  EXPECT_TRUE(crop_test::suiteLeftovers(*session).empty());
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

// Any non-zero Zoom counts as on. The odd values catch narrower tests: 0x100 is zero in its low
// byte, and -1 and INT32_MIN fail a check for greater than zero. uiFlags is assigned, not merged,
// so with Zoom off an old disabled bit goes away too.
INSTANTIATE_TEST_SUITE_P(Values, UpdateParamUiZoom,
                         ::testing::Values(ZoomCase{1, 0, kParamUiFlagDisabled}, ZoomCase{0, 0, 0},
                                           ZoomCase{-1, 0, kParamUiFlagDisabled},
                                           ZoomCase{0x100, 0, kParamUiFlagDisabled},
                                           ZoomCase{INT32_MIN, 0, kParamUiFlagDisabled},
                                           // Other bits of the host's uiFlags are dropped.
                                           ZoomCase{1, 0x41, kParamUiFlagDisabled},
                                           ZoomCase{0, kParamUiFlagDisabled | 0x41, 0}));

// Switches back and forth to show that greying out is undone again. Zoom 0, 1, 0, 7 gives uiFlags
// 0, 32, 0, 32, where 32 is the disabled bit, and 7 acts just like 1.
TEST_F(UpdateParamUi, OnlyEverHandsOverEdgeFeather) {
  for (int32_t zoom : {0, 1, 0, 7}) {
    session->setParamValue(kZoom, zoom);
    ASSERT_EQ(session->updateParamUi(), 0);
  }
  ASSERT_EQ(session->controlUpdates().size(), 4u);
  for (const auto& update : session->controlUpdates()) EXPECT_EQ(update.index, kEdgeFeather);
  EXPECT_EQ(
      session->log().arguments("updateParamControl"),
      (std::vector<std::string>{"6 uiFlags 0", "6 uiFlags 32", "6 uiFlags 0", "6 uiFlags 32"}));
}

// Zoom is on, so there would be something to disable. Without the suite the command still answers
// 0, and since nothing was acquired, nothing may be released.
TEST_F(UpdateParamUi, WithoutTheSuiteReportsAndChangesNothing) {
  session->withholdSuite(PARAM_UTILS_SUITE_NAME);
  session->setParamValue(kZoom, 1);
  EXPECT_EQ(session->updateParamUi(), 0);
  EXPECT_TRUE(session->controlUpdates().empty());
  EXPECT_EQ(message(*session), kAcquireFailed);
  EXPECT_TRUE(showsError(*session));
  EXPECT_EQ(session->log().count("releaseSuite"), 0u);
  EXPECT_TRUE(crop_test::suiteLeftovers(*session).empty());
}

// Both acquiring and releasing need the basic suite. The acquisition comes first and ends the
// work, so its message is the one shown.
TEST_F(UpdateParamUi, WithoutABasicSuiteReportsTheAcquisition) {
  session->withholdBasicSuite();
  EXPECT_EQ(session->updateParamUi(), 0);
  EXPECT_TRUE(session->controlUpdates().empty());
  EXPECT_EQ(message(*session), kAcquireFailed);
  EXPECT_TRUE(showsError(*session));
}

// The basic suite vanishes while the effect holds the suite, so giving it back fails.
const ParamUtilsSuite2 kVanishingBasicSuite = {
    [](EffectRef, int32_t, const ParamRecord*) -> int32_t {
      // The acquisition is over by the time this entry runs, so the missing basic suite is first
      // noticed at the release.
      HostSession::current()->input().basicSuite = nullptr;
      return 0;
    },
};

TEST_F(UpdateParamUi, ReportsASuiteItCouldNotGiveBack) {
  // The replacement records nothing, so this test looks at the message and the leftover suite and
  // not at controlUpdates.
  session->registerSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION, &kVanishingBasicSuite);
  EXPECT_EQ(session->updateParamUi(), 0);
  EXPECT_EQ(message(*session), kReleaseFailed);
  EXPECT_TRUE(showsError(*session));
  EXPECT_EQ(crop_test::suiteLeftovers(*session).size(), 1u);  // the release never reached the host
}

}  // namespace
