// Global setup and teardown of the real module, and its handling of the host's suites.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crop_session.h"

namespace {

using crop_test::kAcquireFailed;
using crop_test::kReleaseFailed;
using crop_test::kSetupFailed;
using crop_test::message;
using crop_test::showsError;
using fxhost::AcquireFault;
using fxhost::CheckedSession;
using fxhost::FailedOpenLeaves;
using fxhost::HostSession;

// Bits the host had set before the call, which setup must keep.
constexpr int32_t kHostOutFlags = 0x1 | 0x200;
constexpr int32_t kHostOutFlags2 = 0x4;
// Shares no bit with kHostOutFlags, and the same holds for the second pair, so a test can tell a
// lost host bit from a missing setup bit.
constexpr int32_t kSetupOutFlags = 0x4008040;
constexpr int32_t kSetupOutFlags2 = 0x20;

// The order counts: the list is cleared before anything is added, and vuya is declared ahead of
// bgra.
const std::vector<std::string> kPixelFormatCalls = {"clearPixelFormats", "declarePixelFormat vuya",
                                                    "declarePixelFormat bgra"};

// Keeps both kinds of call in the order they were made, so a clear that came after a declaration
// would show.
std::vector<std::string> pixelFormatCalls(const CheckedSession& session) {
  return session.log().calls({"clearPixelFormats", "declarePixelFormat"});
}

// Each entry is the mode followed by the pixel format, such as "2 bgra".
std::vector<std::string> backgroundModeCalls(const CheckedSession& session) {
  return session.log().arguments("declareBackgroundMode");
}

class GlobalSetup : public ::testing::Test {
 protected:
  // Presets the flags before any setup runs. The fixtures derived from this one inherit that,
  // which is why the failure tests also find the host's bits in outFlags.
  GlobalSetup() {
    session->output().outFlags = kHostOutFlags;
    session->output().outFlags2 = kHostOutFlags2;
  }

  std::unique_ptr<CheckedSession> session = crop_test::loadCrop();
};

TEST_F(GlobalSetup, DeclaresVersionFlagsFormatsAndModes) {
  EXPECT_EQ(session->globalSetup(), 0);
  const HostOutput& out = session->output();
  EXPECT_EQ(out.myVersion, 0x80000u);
  // The flags are merged, not assigned: 0x201 from the host and 0x4008040 from setup give
  // 0x4008241, and below 0x4 and 0x20 give 0x24.
  EXPECT_EQ(out.outFlags, kHostOutFlags | kSetupOutFlags);
  EXPECT_EQ(out.outFlags2, kHostOutFlags2 | kSetupOutFlags2);
  EXPECT_EQ(pixelFormatCalls(*session), kPixelFormatCalls);
  EXPECT_EQ(session->pixelFormats(),
            (std::vector<PixelFormat>{PIXEL_FORMAT_VUYA, PIXEL_FORMAT_BGRA}));
  // The background modes come in the opposite order to the pixel formats, bgra first.
  EXPECT_EQ(backgroundModeCalls(*session), (std::vector<std::string>{"2 bgra", "2 vuya"}));
  EXPECT_EQ(message(*session), "");
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

TEST_F(GlobalSetup, KeepsTheTableReferenceInABlockBothGlobalDataFieldsHold) {
  EXPECT_EQ(session->globalSetup(), 0);
  const Handle handle = session->output().globalData;
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(session->input().globalData, handle);
  EXPECT_TRUE(session->isLiveHandle(handle));
  // Eight bytes, the room for a single table reference on a 64-bit platform.
  EXPECT_EQ(session->log().arguments("newHandle"), std::vector<std::string>{"8"});
  EXPECT_EQ(session->log().arguments("openStringTable"), std::vector<std::string>{"4321"});
  ASSERT_NE(session->lastOpenedTable(), nullptr);
  // Dereferencing the handle once gives the address of the block, which starts with the table
  // reference. Teardown has to find the table again through this.
  EXPECT_EQ(*static_cast<StringTableRef*>(*handle), session->lastOpenedTable());
  EXPECT_TRUE(session->isOpenTable(session->lastOpenedTable()));
  EXPECT_EQ(session->globalTeardown(), 0);
}

// One way for setup to fail. The injection is a plain function pointer, so the lambdas below
// cannot capture and get the session as their argument.
struct SetupFailure {
  const char* name;
  void (*inject)(CheckedSession&);
  int32_t result;
  std::vector<std::string> closes;  // closeStringTable calls expected
};

// Lets a failing test name its case instead of printing the struct's bytes.
void PrintTo(const SetupFailure& failure, std::ostream* os) { *os << failure.name; }

class GlobalSetupFails : public GlobalSetup, public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(GlobalSetupFails, ReturnsTheCodeWithTheMessageAndDeclaresNothing) {
  // The fault has to be in place before setup, which opens the table and allocates the block
  // straight away.
  GetParam().inject(*session);
  EXPECT_EQ(session->globalSetup(), GetParam().result);
  EXPECT_EQ(message(*session), kSetupFailed);
  // Only the message bit is added; globalData and myVersion are not touched.
  EXPECT_EQ(session->output().outFlags, kHostOutFlags | kOutFlagShowErrorMessage);
  // Unchanged, so setup's own flags are held back until the table and the block both exist.
  EXPECT_EQ(session->output().outFlags2, kHostOutFlags2);
  EXPECT_EQ(session->output().myVersion, 0u);
  EXPECT_EQ(session->output().globalData, nullptr);
  EXPECT_EQ(session->input().globalData, nullptr);
  EXPECT_EQ(session->log().arguments("closeStringTable"), GetParam().closes);
  // The suites are not asked for until the block is in place, so a failed setup has none to give
  // back.
  EXPECT_EQ(session->log().count("acquireSuite"), 0u);
  EXPECT_TRUE(session->pixelFormats().empty());
  EXPECT_TRUE(session->backgroundModes().empty());
  EXPECT_TRUE(session->checkLeaks().empty()) << session->checkLeaks().front();
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, GlobalSetupFails,
    ::testing::Values(SetupFailure{"OpenFailsLeavingNull",
                                   [](CheckedSession& s) {
                                     // The host's code, 7, has to come back unchanged as the
                                     // result of setup. With a null reference there is nothing to
                                     // close, hence the empty list.
                                     s.failOpenStringTable(7, FailedOpenLeaves::kNull);
                                   },
                                   7,
                                   {}},
                      // Whatever reference the failing open left is closed.
                      SetupFailure{"OpenFailsLeavingATable",
                                   [](CheckedSession& s) {
                                     // The open reports failure but still fills in a reference.
                                     // Left alone, that table would show up in checkLeaks, so one
                                     // close of "table #1" is expected.
                                     s.failOpenStringTable(7, FailedOpenLeaves::kHostTable);
                                   },
                                   7,
                                   {"table #1"}},
                      SetupFailure{"NoMemoryForTheBlock",
                                   [](CheckedSession& s) { s.failNewHandle(); },
                                   kResultOutOfMemory,
                                   {"table #1"}}),
    [](const auto& p) { return std::string(p.param.name); });

// Fixes the order of the two steps: the table is opened first, and a failure there ends setup
// before a block is requested.
TEST_F(GlobalSetup, OpenFailureAllocatesNothing) {
  session->failOpenStringTable(7);
  EXPECT_EQ(session->globalSetup(), 7);
  EXPECT_EQ(session->log().count("newHandle"), 0u);
}

// One state of the host's suites, with the calls that must still get through and the message the
// user must see.
struct SuiteCase {
  const char* name;
  void (*inject)(CheckedSession&);
  std::vector<std::string> pixelFormatCalls;
  std::vector<std::string> backgroundModes;
  const char* message;  // empty: none
};

void PrintTo(const SuiteCase& c, std::ostream* os) { *os << c.name; }

class GlobalSetupSuites : public GlobalSetup, public ::testing::WithParamInterface<SuiteCase> {};

// A suite that cannot be had does not fail the setup: the result stays 0 and the host is told.
TEST_P(GlobalSetupSuites, SucceedsAndReportsWhatItCouldNotObtain) {
  // Faults are injected before setup, as the suites are acquired and given back within that one
  // command.
  GetParam().inject(*session);
  EXPECT_EQ(session->globalSetup(), 0);
  EXPECT_EQ(pixelFormatCalls(*session), GetParam().pixelFormatCalls);
  EXPECT_EQ(backgroundModeCalls(*session), GetParam().backgroundModes);
  EXPECT_EQ(message(*session), GetParam().message);
  // The message and the flag go together: an expected text means the flag must be set, an empty
  // one that it must be clear.
  const bool failed = std::string(GetParam().message).size() > 0;
  EXPECT_EQ(showsError(*session), failed);
  // Masked, because outFlags also holds the host's preset bits and, in the failing cases, the
  // message bit.
  EXPECT_EQ(session->output().outFlags & kSetupOutFlags, kSetupOutFlags);
  EXPECT_NE(session->output().globalData, nullptr);
  EXPECT_EQ(session->output().myVersion, 0x80000u);
  // Teardown must work as usual after a setup that lacked suites, because the table and the block
  // were created all the same.
  EXPECT_EQ(session->globalTeardown(), 0);
  EXPECT_TRUE(session->checkLeaks().empty()) << session->checkLeaks().front();
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

const std::vector<std::string> kBothModes = {"2 bgra", "2 vuya"};

// The two suites are independent of each other: when one is missing, the calls through the other
// are still made in full. With both missing the message is the same as with one.
INSTANTIATE_TEST_SUITE_P(
    Paths, GlobalSetupSuites,
    ::testing::Values(
        SuiteCase{"NeitherSuite",
                  [](CheckedSession& s) {
                    s.withholdSuite(PIXEL_FORMAT_SUITE_NAME);
                    s.withholdSuite(BACKGROUND_FRAME_SUITE_NAME);
                  },
                  {},
                  {},
                  kAcquireFailed},
        SuiteCase{"NoPixelFormatSuite",
                  [](CheckedSession& s) { s.withholdSuite(PIXEL_FORMAT_SUITE_NAME); },
                  {},
                  kBothModes,
                  kAcquireFailed},
        SuiteCase{"NoBackgroundFrameSuite",
                  [](CheckedSession& s) { s.withholdSuite(BACKGROUND_FRAME_SUITE_NAME); },
                  kPixelFormatCalls,
                  {},
                  kAcquireFailed},
        // Only a filled slot counts, whatever acquireSuite reports.
        SuiteCase{"AcquireReportsErrorButFills",
                  [](CheckedSession& s) { s.setAcquireFault(AcquireFault::kErrorButFilled); },
                  kPixelFormatCalls, kBothModes, ""},
        SuiteCase{"AcquireReportsSuccessButLeavesNull",
                  [](CheckedSession& s) { s.setAcquireFault(AcquireFault::kSuccessButNull); },
                  {},
                  {},
                  kAcquireFailed},
        SuiteCase{"NoBasicSuite",
                  [](CheckedSession& s) { s.withholdBasicSuite(); },
                  {},
                  {},
                  kAcquireFailed}),
    [](const auto& p) { return std::string(p.param.name); });

// The host's basic suite vanishes while the effect holds a suite, so giving it back fails.
const BackgroundFrameSuite1 kVanishingBasicSuite = {
    [](EffectRef, int32_t, PixelFormat) -> int32_t {
      // Logged before the suite is withdrawn. A lambda used as a table entry cannot capture, so it
      // reaches the session through HostSession::current().
      HostSession::current()->logCall("declareBackgroundMode", "basic suite withdrawn");
      // Giving a suite back goes through the basic suite in the input record, so from here on the
      // release must fail while the acquisition has already succeeded.
      HostSession::current()->input().basicSuite = nullptr;
      return 0;
    },
    [](EffectRef, PixelBuffer**, uint32_t*) -> int32_t { return 0; },
};

TEST_F(GlobalSetup, ReportsASuiteItCouldNotGiveBack) {
  // Replaces the session's table under the same name and version, so setup acquires this one
  // without noticing a difference.
  session->registerSuite(BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION,
                         &kVanishingBasicSuite);
  // A failed release is reported but does not fail the setup, just like a failed acquisition.
  EXPECT_EQ(session->globalSetup(), 0);
  EXPECT_EQ(message(*session), kReleaseFailed);
  EXPECT_TRUE(showsError(*session));
  // The pixel formats were all declared by then. The single leftover below also shows that their
  // suite had been given back before the basic suite vanished; otherwise there would be two.
  EXPECT_EQ(pixelFormatCalls(*session), kPixelFormatCalls);
  // The release never reached the host.
  EXPECT_EQ(crop_test::suiteLeftovers(*session).size(), 1u);
}

// Adds nothing to the fixture; it gives the teardown tests a suite name of their own.
class GlobalTeardown : public GlobalSetup {};

TEST_F(GlobalTeardown, ClosesTheStoredTableAndFreesTheBlockOnce) {
  ASSERT_EQ(session->globalSetup(), 0);
  // Both are noted before teardown, which clears the globalData fields that lead to them.
  const StringTableRef table = session->lastOpenedTable();
  const Handle handle = session->output().globalData;
  session->log().clear();
  EXPECT_EQ(session->globalTeardown(), 0);
  // The table must be closed first: its reference is stored in the block and is gone once the
  // block is freed.
  EXPECT_EQ(session->log().calls({"closeStringTable", "disposeHandle"}),
            (std::vector<std::string>{"closeStringTable table #1", "disposeHandle #1"}));
  EXPECT_FALSE(session->isOpenTable(table));
  EXPECT_FALSE(session->isLiveHandle(handle));
  // Both fields must be cleared, as either would otherwise point at a freed block and a second
  // teardown could free it again.
  EXPECT_EQ(session->output().globalData, nullptr);
  EXPECT_EQ(session->input().globalData, nullptr);
  EXPECT_TRUE(session->checkLeaks().empty());
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
}

// A failed setup leaves globalData null. Teardown takes that as nothing to do, still answers 0 and
// makes no host call.
TEST_F(GlobalTeardown, AfterAFailedSetupTouchesNothing) {
  session->failOpenStringTable(7);
  ASSERT_EQ(session->globalSetup(), 7);
  session->log().clear();
  EXPECT_EQ(session->globalTeardown(), 0);
  EXPECT_TRUE(session->log().entries().empty()) << session->log().calls().front();
  EXPECT_TRUE(session->faults().empty());
}

TEST(Lifecycle, LeavesNoHandleTableOrSuiteBehind) {
  auto session = crop_test::loadCrop();
  ASSERT_EQ(session->globalSetup(), 0);
  ASSERT_EQ(session->paramSetup(), 0);
  // Parameter 5 is Zoom. Turning it on takes the control update through its disabling path before
  // the leak check.
  session->setParamValue(5, 1);
  ASSERT_EQ(session->updateParamUi(), 0);
  ASSERT_EQ(session->globalTeardown(), 0);
  EXPECT_TRUE(session->checkLeaks().empty()) << session->checkLeaks().front();
  EXPECT_TRUE(session->faults().empty()) << session->faults().front();
  // Counts over the whole life of the effect, so a suite acquired in setup or in the control
  // update and not given back makes the totals differ.
  EXPECT_EQ(session->log().count("acquireSuite"), session->log().count("releaseSuite"));
}

}  // namespace
