// Commands out of their usual order, and records a host left out: setup sent twice, parameter
// setup without an open table, teardown twice, and null records in the event and control-update
// commands. Nothing may leak, fault or be written where a record is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crop_params.h"
#include "crop_session.h"

namespace {

using fxhost::CheckedSession;
using fxhost::HostSession;

// Keeps the order of declaration, so comparing the result checks the order of the parameters as
// well as their names.
std::vector<std::string> declaredNames(const HostSession& session) {
  std::vector<std::string> names;
  for (const auto& declared : session.declaredParams()) names.emplace_back(declared.record.name);
  return names;
}

TEST(CommandOrder, SetupTwiceKeepsOneBlockAndOneTable) {
  auto session = crop_test::loadCrop();
  ASSERT_EQ(session->globalSetup(), 0);
  const Handle first = session->output().globalData;
  ASSERT_EQ(session->globalSetup(), 0);
  EXPECT_EQ(session->output().globalData, first);
  EXPECT_EQ(session->input().globalData, first);
  // A second block would show as 2 here: the repeated setup has to find the existing block through
  // globalData and keep it.
  EXPECT_EQ(session->liveHandleCount(), 1u);
  EXPECT_EQ(session->log().count("openStringTable"), 1);
  // The second setup still declares what the first did.
  EXPECT_EQ(session->log().count("clearPixelFormats"), 2);
  EXPECT_EQ(session->output().myVersion, 0x80000u);
  ASSERT_EQ(session->paramSetup(), 0);
  ASSERT_EQ(session->globalTeardown(), 0);
  EXPECT_TRUE(session->checkLeaks().empty()) << session->checkLeaks().front();
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

TEST(CommandOrder, ParameterSetupWithoutAnOpenTableDeclaresTheDefaultTexts) {
  // Both ways of having no table: false means setup never ran, true means the table was opened and
  // closed again by teardown.
  for (const bool setUpBefore : {false, true}) {
    auto session = crop_test::loadCrop();
    // A translation is on offer, so a lookup would turn the first name into "Links". Getting
    // "Left" back, with no getString in the log, shows that the default texts were used.
    session->setTranslation(crop_test::textKey("kStrLeftLabelText"), "Links");
    if (setUpBefore) {
      ASSERT_EQ(session->globalSetup(), 0);
      ASSERT_EQ(session->globalTeardown(), 0);
    }
    ASSERT_EQ(session->paramSetup(), 0) << setUpBefore;
    EXPECT_EQ(session->log().count("getString"), 0) << setUpBefore;
    EXPECT_EQ(declaredNames(*session),
              (std::vector<std::string>{"Left", "Top", "Right", "Bottom", " ", "Edge Feather"}))
        << setUpBefore;
    ASSERT_EQ(session->declaredParams().size(), 6u);
    // The checkbox has a blank name, the " " in the list above, and carries its text in the label
    // instead.
    EXPECT_EQ(session->declaredParams()[4].checkboxLabel, "Zoom");
    // One more than the six declared: the host's array has a record at index 0 ahead of them, so
    // declaredParams()[4] is parameter 5.
    EXPECT_EQ(session->output().numParams, 7);
    EXPECT_TRUE(session->faults().empty()) << session->faults().front();
  }
}

TEST(CommandOrder, TeardownTwiceAndRenderBeforeSetupAreHarmless) {
  auto session = crop_test::loadCrop();
  std::vector<uint32_t> inputPixels(16, 0xFF402010u);
  // The fill differs from the input pixels, so the comparison after the render fails if even one
  // of the 16 pixels is left unwritten.
  std::vector<uint32_t> outputPixels(16, 0x5A5A5A5Au);
  // 4 by 4 pixels of 4 bytes each, which makes a row 16 bytes long.
  session->setInputLayer({inputPixels.data(), 16, 4, 4});
  session->input().width = 4;
  session->input().height = 4;
  PixelBuffer output{outputPixels.data(), 16, 4, 4};
  // Neither setup command has run yet, so the render has to manage without the global block and
  // still copy the frame.
  EXPECT_EQ(session->call(kCmdRender, &output), 0);
  EXPECT_EQ(outputPixels, inputPixels);
  ASSERT_EQ(session->globalSetup(), 0);
  EXPECT_EQ(session->globalTeardown(), 0);
  EXPECT_EQ(session->globalTeardown(), 0);
  // The second teardown finds globalData null and stops there; a count of 2 would mean a table
  // closed or a block freed twice.
  EXPECT_EQ(session->log().count("closeStringTable"), 1);
  EXPECT_EQ(session->log().count("disposeHandle"), 1);
  EXPECT_TRUE(session->checkLeaks().empty()) << session->checkLeaks().front();
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

// Runs both setups first, so that a refused command is refused for its missing record and not for
// missing setup. Each test then ends in expectNothingDone, which relies on the log and outFlags
// having been emptied here.
class NullRecords : public ::testing::Test {
 protected:
  NullRecords() {
    // EXPECT and not ASSERT, because ASSERT returns from the function and does not compile in a
    // constructor.
    EXPECT_EQ(session->globalSetup(), 0);
    EXPECT_EQ(session->paramSetup(), 0);
    session->log().clear();
    session->output().outFlags = 0;
  }
  // Teardown waits until the test body is over, as its own host calls would otherwise end up in
  // the log that expectNothingDone wants empty.
  ~NullRecords() override { session->globalTeardown(); }

  // The entry point called as a host with missing records would; no host callback may follow.
  int32_t callDirectly(int32_t command, ParamRecord** params, void* extra) {
    // Goes around session->call, which takes no parameter array, so that a test can pass a null
    // array or one with a null entry.
    return session->module()->entryPoint()(command, &session->input(), &session->output(), params,
                                           nullptr, extra);
  }
  void expectNothingDone() {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(session->log().entries().empty()) << session->log().calls().front();
    EXPECT_EQ(session->output().outFlags, 0);
    EXPECT_TRUE(session->faults().empty()) << session->faults().front();
  }

  std::unique_ptr<CheckedSession> session = crop_test::loadCrop();
};

TEST_F(NullRecords, EventWithoutARecordOrAViewIsRefused) {
  EXPECT_EQ(session->call(kCmdEvent, nullptr, nullptr), 0);
  // contextHandle is a pointer to a pointer, so a view can be missing at two levels: the handle
  // itself is null, or it leads to this null pointer.
  ViewContext* noView = nullptr;
  for (const int32_t type : {kEventClick, kEventDrag, kEventDraw, kEventAdjustCursor}) {
    EventRecord withoutContext{};
    withoutContext.eventType = type;
    // With a usable view this request turns a click into a drag. The type staying as it was shows
    // that the context is checked before the record is rewritten.
    withoutContext.info.requestDrag = 1;
    EXPECT_EQ(session->call(kCmdEvent, nullptr, &withoutContext), 0) << type;
    EXPECT_EQ(withoutContext.eventType, type) << "the click stays a click";
    EventRecord withoutView = withoutContext;
    withoutView.contextHandle = &noView;
    EXPECT_EQ(session->call(kCmdEvent, nullptr, &withoutView), 0) << type;
    EXPECT_EQ(withoutView.eventOutFlags, 0) << type;
    EXPECT_EQ(withoutView.eventType, type) << type;
  }
  expectNothingDone();
}

TEST_F(NullRecords, EventWithoutParametersIsRefused) {
  // The view is complete here, which leaves the parameters as the one reason for refusing the
  // event.
  ViewContext view{kWindowTypeComposition, nullptr};
  ViewContext* viewPointer = &view;
  EventRecord event{};
  event.contextHandle = &viewPointer;
  event.eventType = kEventDraw;
  EXPECT_EQ(callDirectly(kCmdEvent, nullptr, &event), 0);
  // Copies the seven pointers, not the records, so clearing an entry leaves the session's own
  // array intact for teardown.
  std::vector<ParamRecord*> missingLeft(session->params(), session->params() + 7);
  missingLeft[kCropParamLeft] = nullptr;
  EXPECT_EQ(callDirectly(kCmdEvent, missingLeft.data(), &event), 0);
  EXPECT_EQ(event.eventOutFlags, 0);
  expectNothingDone();
}

TEST_F(NullRecords, ControlUpdateWithoutParametersIsRefused) {
  EXPECT_EQ(callDirectly(kCmdUpdateParamControls, nullptr, nullptr), 0);
  // The update reads Zoom and hands over a copy of Edge Feather, so it needs both records; each is
  // taken away in turn.
  for (const int index : {kCropParamZoom, kCropParamEdgeFeather}) {
    std::vector<ParamRecord*> params(session->params(), session->params() + 7);
    params[static_cast<size_t>(index)] = nullptr;
    EXPECT_EQ(callDirectly(kCmdUpdateParamControls, params.data(), nullptr), 0) << index;
  }
  expectNothingDone();
  EXPECT_TRUE(session->controlUpdates().empty());
}

TEST_F(NullRecords, CommandsWithoutHostRecordsAreRefused) {
  const EffectMainFunction entry = session->module()->entryPoint();
  for (const int32_t command : {kCmdGlobalSetup, kCmdGlobalTeardown, kCmdParamSetup, kCmdRender,
                                kCmdUpdateParamControls, kCmdEvent}) {
    // Each command runs twice, first without the input record and then without the output record,
    // while everything else stays valid.
    EXPECT_EQ(entry(command, nullptr, &session->output(), session->params(), nullptr, nullptr), 0);
    EXPECT_EQ(entry(command, &session->input(), nullptr, session->params(), nullptr, nullptr), 0);
  }
  // One check covers all twelve calls, since the log and the flags would keep a trace of any of
  // them.
  expectNothingDone();
}

}  // namespace
