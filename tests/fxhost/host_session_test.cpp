// The host's side of every callback, utility and suite, driven by a scripted stand-in effect.
#include "host_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_error.h"
#include "strict_host.h"

namespace fxhost {
namespace {

using Body = std::function<int32_t(HostInput*, HostOutput*, ParamRecord**)>;

// A test's lambda cannot travel through the plain function signature of scriptedEffect, so run()
// parks it here and scriptedEffect picks it up. It stays in place after the call returns, until
// the next run() replaces it or the fixture's destructor clears it.
Body gBody;  // what the stand-in effect does in the current command

// The command number, the pixel buffer and the extra pointer are ignored; a body sees just the
// input, the output and the parameters. With no body set the effect reports success, so a session
// can drive it without a script.
int32_t scriptedEffect(int32_t, HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer*,
                       void*) {
  return gBody ? gBody(in, out, params) : 0;
}

// A command with no meaning to the interface, for calls that need no particular command.
constexpr int32_t kAnyCommand = 99;

// Four usable entries, indices 0 to 3, each in a different form: a key with a default after "=",
// plain text without a key, a default holding the ^n escape, and a key with no default. The null
// entry at index 4 is the terminator, which getString must not resolve.
const StringTableEntry kEntries[] = {
    {"$$$/Test/Greeting=Hello", 0, 0, 0},
    {"plain text", 0, 0, 0},
    {"$$$/Test/About=Crop...^nSecond line", 0, 0, 0},
    {"$$$/Test/NoDefault", 0, 0, 0},
    {nullptr, -1, -1, 0},
};
// The 5 matches the length of kEntries with its terminator counted in, so it has to change when an
// entry is added.
const StringTableDescriptor kDescriptor = {"FX", 5, kEntries};

// GoogleTest builds a new fixture for each test, so each one starts with a fresh session. The
// expected logs rely on this: the first handle or table of a test is #1.
class HostSessionTest : public ::testing::Test {
 protected:
  // The bodies capture locals of the test by reference, and those are gone by now. This runs
  // before the session member is destroyed, so nothing the session does while it is torn down can
  // reach a stale body.
  ~HostSessionTest() override { gBody = nullptr; }

  // Returns what session.call() hands back, which is the body's own return value when the command
  // goes through normally. Each run() is one complete command, so a test that needs two commands
  // calls it twice.
  int32_t run(Body body, int32_t command = kAnyCommand) {
    gBody = std::move(body);
    return session.call(command);
  }

  // Opens the test table inside a command and returns the host's reference.
  StringTableRef openTable() {
    // The same variable carries the descriptor in and the host's reference out. The result code is
    // not checked here, so a test that cares about a refused open has to make the call itself.
    StringTableRef table = nullptr;
    run([&](HostInput* in, HostOutput*, ParamRecord**) {
      // The cast drops const just because the reference type points to non-const data; the table
      // itself is a constant and must not be written to.
      table = const_cast<StringTableDescriptor*>(&kDescriptor);
      return in->openStringTable(&table, STRING_TABLE_OPEN_KEY);
    });
    return table;
  }

  // Runs a command of its own and copies the text into a std::string while that command is still
  // active, so the caller does not depend on how long the host keeps its pointer valid.
  std::string getString(StringTableRef table, int32_t index) {
    std::string text;
    run([&](HostInput* in, HostOutput*, ParamRecord**) {
      text = in->getString(table, index, 0, 0);
      return 0;
    });
    return text;
  }

  CheckedSession session{scriptedEffect};
};

// ---- Calls and bookkeeping

TEST_F(HostSessionTest, CallbacksFindTheSessionOnlyDuringItsEffectCall) {
  HostSession* seen = nullptr;
  run([&](HostInput*, HostOutput*, ParamRecord**) {
    // Read inside the body, because the current session is set for the length of the effect call
    // and is null again once run() returns.
    seen = HostSession::current();
    return 0;
  });
  EXPECT_EQ(seen, &session);
  EXPECT_EQ(HostSession::current(), nullptr);
  // Called out of turn, a utility fails softly instead of crashing.
  EXPECT_EQ(session.input().newHandle(8), nullptr);
  // The refused call leaves no trace in the log, so a log entry means that the call reached a
  // session.
  EXPECT_EQ(session.log().count("newHandle"), 0u);
}

TEST_F(HostSessionTest, ReturnsTheEffectsResultAndLogsCallsWithTheirCommand) {
  // The 42 stands for any result an effect might return, and 7 replaces the default command so
  // that the log entry can be tied to it. Handles are logged by number, hence "disposeHandle #1"
  // for the first one made.
  EXPECT_EQ(run(
                [](HostInput* in, HostOutput*, ParamRecord**) {
                  in->disposeHandle(in->newHandle(16));
                  return 42;
                },
                7),
            42);
  // ASSERT stops the test here if the size is wrong, before the next line indexes into the
  // entries.
  ASSERT_EQ(session.log().entries().size(), 2u);
  EXPECT_EQ(session.log().entries()[0].command, 7);
  EXPECT_EQ(session.log().calls(), (std::vector<std::string>{"newHandle 16", "disposeHandle #1"}));
}

TEST(CallLog, FiltersByFunction) {
  CallLog log;
  log.add(1, "clearPixelFormats", "");
  log.add(1, "acquireSuite", "ZR Pixel Format Suite 1");
  log.add(1, "declarePixelFormat", "vuya");
  log.add(1, "declarePixelFormat", "bgra");
  // The filter keeps the order in which calls were made, not the order of the names given. An
  // entry is the function name, a space and the arguments; with empty arguments the space is left
  // out, as for clearPixelFormats.
  EXPECT_EQ(log.calls({"clearPixelFormats", "declarePixelFormat"}),
            (std::vector<std::string>{"clearPixelFormats", "declarePixelFormat vuya",
                                      "declarePixelFormat bgra"}));
  EXPECT_EQ(log.arguments("declarePixelFormat"), (std::vector<std::string>{"vuya", "bgra"}));
  EXPECT_EQ(log.count("acquireSuite"), 1u);
  EXPECT_EQ(log.count("releaseSuite"), 0u);
}

// ---- String tables

TEST_F(HostSessionTest, OpenStringTableHandsBackAReferenceOfItsOwn) {
  const StringTableRef table = openTable();
  EXPECT_NE(table, nullptr);
  // The reference must differ from the descriptor that went in. Otherwise an effect that went on
  // using its own descriptor in place of the host's reference could not be told from a correct
  // one.
  EXPECT_NE(table, &kDescriptor);
  EXPECT_EQ(session.lastOpenedTable(), table);
  EXPECT_TRUE(session.isOpenTable(table));
  EXPECT_TRUE(session.faults().empty());
}

TEST_F(HostSessionTest, OpenStringTableRefusesAWrongKeyOrNoDescriptor) {
  StringTableRef reference = nullptr;
  EXPECT_EQ(run([&](HostInput* in, HostOutput*, ParamRecord**) {
              // Set inside the body for each attempt, since the open call may change the
              // reference. This attempt has a proper descriptor, so the key is the one thing wrong
              // with it; the next has the proper key and a null reference.
              reference = const_cast<StringTableDescriptor*>(&kDescriptor);
              return in->openStringTable(&reference, 1234);
            }),
            kHostErrorBadArgument);
  EXPECT_EQ(run([&](HostInput* in, HostOutput*, ParamRecord**) {
              reference = nullptr;
              return in->openStringTable(&reference, STRING_TABLE_OPEN_KEY);
            }),
            kHostErrorBadArgument);
  EXPECT_EQ(session.lastOpenedTable(), nullptr);
  EXPECT_EQ(session.faults().size(), 2u);
}

TEST_F(HostSessionTest, GetStringResolvesKeysToTranslationsOrDefaults) {
  // Translations are looked up by the part between "$$$/" and "=". Entry 0 therefore gives
  // "Bonjour" and not its default "Hello".
  session.setTranslation("Test/Greeting", "Bonjour");
  const StringTableRef table = openTable();
  EXPECT_EQ(getString(table, 0), "Bonjour");
  EXPECT_EQ(getString(table, 1), "plain text");
  // No translation is set for this key, so the text after "=" is used, with ^n turned into a line
  // break. Entry 3 has no "=" and comes back whole, prefix included.
  EXPECT_EQ(getString(table, 2), "Crop...\nSecond line");
  EXPECT_EQ(getString(table, 3), "$$$/Test/NoDefault");
  EXPECT_TRUE(session.faults().empty());
  EXPECT_EQ(session.log().arguments("getString"), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(HostSessionTest, GetStringGivesAnEmptyTextForWhatItCannotResolve) {
  const StringTableRef table = openTable();
  // The indices are one before the start, the terminator, one past the terminator and one far out
  // of range. Each must cost exactly one fault and still give an empty text.
  for (int32_t index : {-1, 4, 5, 1 << 30}) {
    SCOPED_TRACE(index);
    const size_t faultsBefore = session.faults().size();
    EXPECT_EQ(getString(table, index), "");
    EXPECT_EQ(session.faults().size(), faultsBefore + 1);
  }
  int unknown = 0;
  EXPECT_EQ(getString(&unknown, 0), "");
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    // Closing takes a pointer to the reference and may change it, so a copy is passed. The
    // original value stays in table and serves as a stale reference in the next lookup.
    StringTableRef closing = table;
    return in->closeStringTable(&closing);
  });
  EXPECT_EQ(getString(table, 0), "");
  // Four bad indices, one unknown table and one closed table make six; closing the table added
  // none.
  EXPECT_EQ(session.faults().size(), 6u);
}

TEST_F(HostSessionTest, CloseStringTableClosesOnceAndOnlyItsOwnTables) {
  const StringTableRef table = openTable();
  // The reference is taken by value, so each call passes the original value again, whatever the
  // host did to the copy. That is what makes the second close a real double close.
  const auto close = [&](StringTableRef reference) {
    return run([&](HostInput* in, HostOutput*, ParamRecord**) {
      return in->closeStringTable(&reference);
    });
  };
  EXPECT_EQ(close(table), 0);
  EXPECT_FALSE(session.isOpenTable(table));
  EXPECT_TRUE(session.faults().empty());
  EXPECT_EQ(close(table), kHostErrorBadArgument);  // twice
  EXPECT_EQ(close(const_cast<StringTableDescriptor*>(&kDescriptor)), kHostErrorBadArgument);
  EXPECT_EQ(session.faults().size(), 2u);
  // A closed table keeps its number in the log, so the second close still reads "table #1". A
  // disposed handle differs: disposing it again is logged as "unknown".
  EXPECT_EQ(session.log().arguments("closeStringTable"),
            (std::vector<std::string>{"table #1", "table #1", "unknown"}));
  EXPECT_TRUE(session.checkLeaks().empty());
}

TEST_F(HostSessionTest, AnOpenTableIsALeak) {
  openTable();
  // The table is left open on purpose. The report names it by the number it got when it was
  // opened, which is 1 for the first table of a session.
  EXPECT_EQ(session.checkLeaks(), (std::vector<std::string>{"string table #1 never closed"}));
}

// One way a failing open can leave the caller's reference, with what the test should then find in
// it. When both flags are false, the reference is neither null nor a host table, as when the
// descriptor is left in place.
struct FailedOpenCase {
  const char* name;
  FailedOpenLeaves leaves;
  bool referenceNull;
  bool referenceIsHostTable;
};

// Joins the fixture's session and run() with GetParam(), so that the same test body can run for
// each case.
class FailingOpenStringTable : public HostSessionTest,
                               public ::testing::WithParamInterface<FailedOpenCase> {};

// The reference is judged apart from the result code. In the HostTable case it names a table the
// host regards as open although the call returned 7, so an effect cannot infer success from the
// reference alone.
TEST_P(FailingOpenStringTable, ReturnsTheCodeAndLeavesTheReferenceAsConfigured) {
  session.failOpenStringTable(7, GetParam().leaves);
  StringTableRef reference = nullptr;
  EXPECT_EQ(run([&](HostInput* in, HostOutput*, ParamRecord**) {
              reference = const_cast<StringTableDescriptor*>(&kDescriptor);
              return in->openStringTable(&reference, STRING_TABLE_OPEN_KEY);
            }),
            7);
  EXPECT_EQ(reference == nullptr, GetParam().referenceNull);
  EXPECT_EQ(session.isOpenTable(reference), GetParam().referenceIsHostTable);
  // A failed open does not count as the last opened table, not even when a host table was left in
  // the reference.
  EXPECT_EQ(session.lastOpenedTable(), nullptr);
}

// The last argument names each test after its case, such as .../HostTable, instead of a bare
// index. The names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Leaves, FailingOpenStringTable,
    ::testing::Values(FailedOpenCase{"Null", FailedOpenLeaves::kNull, true, false},
                      FailedOpenCase{"Descriptor", FailedOpenLeaves::kDescriptor, false, false},
                      FailedOpenCase{"HostTable", FailedOpenLeaves::kHostTable, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Handles

TEST_F(HostSessionTest, HandlesAreRealZeroedBlocksThatDisposeFrees) {
  Handle handle = nullptr;
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    handle = in->newHandle(8);
    return 0;
  });
  ASSERT_NE(handle, nullptr);
  // A handle is a pointer to a pointer: the outer one identifies it to the host and the inner one
  // leads to the bytes. Both are checked before the block is read.
  ASSERT_NE(*handle, nullptr);
  const auto* bytes = static_cast<unsigned char*>(*handle);
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), std::vector<unsigned char>(8, 0));
  // Writes all eight bytes, which shows that the block is real writable memory of the requested
  // size and not a mere token.
  std::memset(*handle, 0xAB, 8);
  EXPECT_TRUE(session.isLiveHandle(handle));
  // The leak list reflects the state at the time of asking: the handle is listed while it is live
  // and gone after disposal, without becoming a fault.
  EXPECT_EQ(session.checkLeaks(),
            (std::vector<std::string>{"handle #1 of 8 bytes never disposed"}));
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    in->disposeHandle(handle);
    return 0;
  });
  EXPECT_EQ(session.liveHandleCount(), 0u);
  EXPECT_TRUE(session.checkLeaks().empty());
  EXPECT_TRUE(session.faults().empty());
}

TEST_F(HostSessionTest, DisposingWhatIsNotALiveHandleIsAFault) {
  // A well-formed pointer to a pointer to valid memory. Nothing about its shape gives it away, so
  // the host has to compare it with the handles it made itself.
  int notAHandleTarget = 0;
  void* notAHandle = &notAHandleTarget;
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    Handle handle = in->newHandle(4);
    in->disposeHandle(handle);
    in->disposeHandle(handle);  // twice
    in->disposeHandle(nullptr);
    in->disposeHandle(&notAHandle);
    return 0;
  });
  // The second dispose, the null and the unrelated pointer are one fault each. The first dispose
  // was correct. Its number belonged to the live handle, which is why the second one is logged as
  // "unknown".
  EXPECT_EQ(session.faults().size(), 3u);
  EXPECT_EQ(session.log().arguments("disposeHandle"),
            (std::vector<std::string>{"#1", "unknown", "null", "unknown"}));
}

TEST_F(HostSessionTest, NewHandleFailsWhenToldOrForANegativeSize) {
  std::vector<Handle> handles;
  session.failNewHandle();
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    handles.push_back(in->newHandle(8));
    return 0;
  });
  session.failNewHandle(false);
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    handles.push_back(in->newHandle(-1));
    handles.push_back(in->newHandle(0));
    return 0;
  });
  EXPECT_EQ(handles[0], nullptr);
  // A negative size gives null and is the single fault counted below, since it is the effect's
  // mistake. The failure switched on by failNewHandle() is the host's doing and adds none. A size
  // of zero is valid and yields a live handle.
  EXPECT_EQ(handles[1], nullptr);
  EXPECT_NE(handles[2], nullptr);
  EXPECT_EQ(session.faults().size(), 1u);
  // The zero-sized handle is as live as any other, so it is disposed to leave no leak behind.
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    in->disposeHandle(handles[2]);
    return 0;
  });
}

// ---- Texts

// The destination is a returnMessage-sized field followed by a guard that must stay untouched.
struct GuardedMessage {
  char field[RETURN_MESSAGE_SIZE];
  // Both members are char arrays, so there is no padding between them and the first byte written
  // past field lands in guard.
  char guard[16];
};

TEST_F(HostSessionTest, TextUtilitiesNeverWritePastReturnMessage) {
  const std::string longText(400, 'x');
  GuardedMessage copied;
  GuardedMessage formatted;
  // Filling with '#' rather than zero makes a stray terminating zero in the guard show up as well,
  // which is the likeliest overrun of a text copy.
  std::memset(&copied, '#', sizeof copied);
  std::memset(&formatted, '#', sizeof formatted);
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    in->copyText(copied.field, longText.c_str());
    // The arguments expand to 800 characters, twice the length of the plain copy, so formatting
    // has to cut its result to the field just as copying does.
    in->formatText(formatted.field, "%s%s", longText.c_str(), longText.c_str());
    return 0;
  });
  for (const auto* message : {&copied, &formatted}) {
    EXPECT_EQ(std::strlen(message->field), RETURN_MESSAGE_SIZE - 1u);
    EXPECT_EQ(std::string(message->guard, sizeof message->guard), std::string(16, '#'));
  }
}

TEST_F(HostSessionTest, TextUtilitiesWriteTheText) {
  char copied[RETURN_MESSAGE_SIZE];
  char formatted[RETURN_MESSAGE_SIZE];
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    in->copyText(copied, "Crop could not be initialized.");
    in->formatText(formatted, "%d of %s", 3, "four");
    in->formatText(nullptr, "ignored");
    // Offset 100 lies well past the 30 characters and the terminator written above, so this null
    // source is tested without disturbing the text checked below.
    in->copyText(copied + 100, nullptr);
    return 0;
  });
  EXPECT_STREQ(copied, "Crop could not be initialized.");
  EXPECT_STREQ(formatted, "3 of four");
  EXPECT_EQ(
      session.log().calls({"copyText", "formatText"}),
      (std::vector<std::string>{"copyText Crop could not be initialized.", "formatText 3 of four",
                                "formatText ignored", "copyText null"}));
  // The null destination and the null source are one fault each. Both calls are still logged, and
  // formatText logs the finished text, so "3 of four" appears and not its format string.
  EXPECT_EQ(session.faults().size(), 2u);
}

// ---- Suites

const void* acquire(HostInput* in, const char* name, int32_t version, int32_t* result = nullptr) {
  // Starting from a non-null value matters: if a refused acquire left the pointer alone, a null
  // start would look like a correct answer.
  const void* table = reinterpret_cast<const void*>(uintptr_t{1});  // the host must overwrite it
  const int32_t code = in->basicSuite->acquireSuite(name, version, &table);
  if (result != nullptr) *result = code;
  return table;
}

TEST_F(HostSessionTest, HandsOutTheBuiltInSuitesByNameAndVersion) {
  struct Case {
    const char* name;
    int32_t version;
    bool available;
  };
  // Versions must match exactly, with neither a newer nor an older one standing in: version 2 is
  // offered for one suite but not 1, and version 1 for another but not 2. The draw suite is absent
  // until a test registers it.
  const Case cases[] = {
      {PIXEL_FORMAT_SUITE_NAME, 1, true},
      {BACKGROUND_FRAME_SUITE_NAME, 1, true},
      {PARAM_UTILS_SUITE_NAME, 2, true},
      {PARAM_UTILS_SUITE_NAME, 1, false},
      {PIXEL_FORMAT_SUITE_NAME, 2, false},
      {"ZR Unknown Suite", 1, false},
      {DRAW_SUITE_NAME, DRAW_SUITE_VERSION, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.version));
    run([&](HostInput* in, HostOutput*, ParamRecord**) {
      int32_t result = -1;
      const void* table = acquire(in, c.name, c.version, &result);
      // Checks inside a body have to be EXPECT. A failing ASSERT does a plain return, which does
      // not compile in a lambda that returns a number.
      EXPECT_EQ(table != nullptr, c.available);
      EXPECT_EQ(result, c.available ? 0 : kResultSuiteUnavailable);
      // Released only when the acquire succeeded, since releasing a suite that was not acquired is
      // a fault and the test expects none. Asking for an unavailable suite is no fault.
      if (table != nullptr) in->basicSuite->releaseSuite(c.name, c.version);
      return 0;
    });
  }
  EXPECT_TRUE(session.faults().empty());
  EXPECT_TRUE(session.checkLeaks().empty());
}

TEST_F(HostSessionTest, WithheldSuitesAreMissingUntilRestored) {
  session.withholdSuite(PIXEL_FORMAT_SUITE_NAME);
  const void* withheld = nullptr;
  const void* restored = nullptr;
  const void* other = nullptr;
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    withheld = acquire(in, PIXEL_FORMAT_SUITE_NAME, 1);
    // A second suite is acquired in the same command to show that withholding works by name and
    // leaves the others available.
    other = acquire(in, BACKGROUND_FRAME_SUITE_NAME, 1);
    in->basicSuite->releaseSuite(BACKGROUND_FRAME_SUITE_NAME, 1);
    return 0;
  });
  session.restoreSuite(PIXEL_FORMAT_SUITE_NAME);
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    restored = acquire(in, PIXEL_FORMAT_SUITE_NAME, 1);
    in->basicSuite->releaseSuite(PIXEL_FORMAT_SUITE_NAME, 1);
    return 0;
  });
  EXPECT_EQ(withheld, nullptr);
  EXPECT_NE(other, nullptr);
  EXPECT_NE(restored, nullptr);
}

TEST_F(HostSessionTest, RegisteredSuitesExtendTheHost) {
  // Static, so that the table outlives the session, which is destroyed after the test body ends.
  // The host hands out this very pointer, not a copy, as the last check shows.
  static const int32_t kTable[4] = {1, 2, 3, 4};
  session.registerSuite(DRAW_SUITE_NAME, DRAW_SUITE_VERSION, kTable);
  const void* table = nullptr;
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    table = acquire(in, DRAW_SUITE_NAME, DRAW_SUITE_VERSION);
    in->basicSuite->releaseSuite(DRAW_SUITE_NAME, DRAW_SUITE_VERSION);
    return 0;
  });
  EXPECT_EQ(table, kTable);
}

TEST_F(HostSessionTest, AcquireFaultsMisreportTheOutcome) {
  struct Case {
    AcquireFault fault;
    bool filled;
    bool success;
  };
  // In the first case the code reports an error although the table is filled; in the second the
  // code is 0 although the table is null. An effect must therefore check both.
  for (const Case c : {Case{AcquireFault::kErrorButFilled, true, false},
                       Case{AcquireFault::kSuccessButNull, false, true}}) {
    session.setAcquireFault(c.fault);
    run([&](HostInput* in, HostOutput*, ParamRecord**) {
      int32_t result = -1;
      const void* table = acquire(in, PIXEL_FORMAT_SUITE_NAME, 1, &result);
      EXPECT_EQ(table != nullptr, c.filled);
      EXPECT_EQ(result == 0, c.success);
      // A filled table counts as acquired even when an error was returned, so releasing it is
      // correct and adds no fault.
      if (table != nullptr) in->basicSuite->releaseSuite(PIXEL_FORMAT_SUITE_NAME, 1);
      return 0;
    });
  }
  EXPECT_TRUE(session.faults().empty());
}

TEST_F(HostSessionTest, ASuiteKeptPastItsCommandOrReleasedUnacquiredIsAFault) {
  run(
      [](HostInput* in, HostOutput*, ParamRecord**) {
        // Left unreleased on purpose. The second suite is released properly, so the report has to
        // single out this one.
        acquire(in, PIXEL_FORMAT_SUITE_NAME, 1);
        acquire(in, PARAM_UTILS_SUITE_NAME, 2);
        in->basicSuite->releaseSuite(PARAM_UTILS_SUITE_NAME, 2);
        return 0;
      },
      kCmdGlobalSetup);
  // The next command starts afresh: releasing now does not make up for it.
  run([](HostInput* in, HostOutput*, ParamRecord**) {
    in->basicSuite->releaseSuite(PIXEL_FORMAT_SUITE_NAME, 1);
    return 0;
  });
  EXPECT_EQ(session.checkLeaks(),
            (std::vector<std::string>{
                "suite ZR Pixel Format Suite 1 acquired during command 1 and not released"}));
  // The first fault dates from the suite kept past its command, the second from the late release.
  // The leak stays on record in spite of that release, because acquisitions are tracked for each
  // command separately.
  ASSERT_EQ(session.faults().size(), 2u);
  EXPECT_EQ(session.faults()[1], "releaseSuite: ZR Pixel Format Suite 1 was not acquired");
}

TEST_F(HostSessionTest, WithholdingTheBasicSuiteLeavesNone) {
  session.withholdBasicSuite();
  EXPECT_EQ(session.input().basicSuite, nullptr);
}

TEST_F(HostSessionTest, PixelFormatSuiteRecordsDeclarationsAndAnswersPerBuffer) {
  PixelBuffer registered{};
  PixelBuffer other{};
  // One buffer gets a format of its own; the other is left unset and is answered with bgra.
  session.setPixelFormat(&registered, PIXEL_FORMAT_VUYA);
  std::vector<PixelFormat> answers;
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    const auto* suite =
        static_cast<const PixelFormatSuite1*>(acquire(in, PIXEL_FORMAT_SUITE_NAME, 1));
    // Declared before the clear, so it must vanish from pixelFormats() but stay in the log, which
    // keeps the whole sequence of calls.
    suite->declarePixelFormat(in->effectRef, PIXEL_FORMAT_BGRA);
    suite->clearPixelFormats(in->effectRef);
    suite->declarePixelFormat(in->effectRef, PIXEL_FORMAT_VUYA);
    suite->declarePixelFormat(in->effectRef, PIXEL_FORMAT_BGRA);
    for (const PixelBuffer* buffer : {&registered, &other}) {
      PixelFormat format = 0;
      EXPECT_EQ(suite->getPixelFormat(buffer, &format), 0);
      answers.push_back(format);
    }
    in->basicSuite->releaseSuite(PIXEL_FORMAT_SUITE_NAME, 1);
    return 0;
  });
  EXPECT_EQ(session.log().calls({"clearPixelFormats", "declarePixelFormat"}),
            (std::vector<std::string>{"declarePixelFormat bgra", "clearPixelFormats",
                                      "declarePixelFormat vuya", "declarePixelFormat bgra"}));
  EXPECT_EQ(session.pixelFormats(),
            (std::vector<PixelFormat>{PIXEL_FORMAT_VUYA, PIXEL_FORMAT_BGRA}));
  EXPECT_EQ(answers, (std::vector<PixelFormat>{PIXEL_FORMAT_VUYA, PIXEL_FORMAT_BGRA}));
  EXPECT_TRUE(session.faults().empty());
}

TEST_F(HostSessionTest, ReservedSuiteSlotsCatchACallInsteadOfCrashing) {
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    const auto* suite =
        static_cast<const PixelFormatSuite1*>(acquire(in, PIXEL_FORMAT_SUITE_NAME, 1));
    // A reserved slot holds a callable function that records a fault, so the command carries on
    // and can still release the suite.
    suite->reserved3();
    in->basicSuite->releaseSuite(PIXEL_FORMAT_SUITE_NAME, 1);
    return 0;
  });
  EXPECT_EQ(session.faults(), (std::vector<std::string>{"a reserved suite function was called"}));
}

TEST_F(HostSessionTest, BackgroundFrameSuiteRecordsModesAndOffersWhatTheHostSet) {
  PixelBuffer frame{};
  struct Answer {
    PixelBuffer* frame;
    uint32_t mode;
  };
  std::vector<Answer> answers;
  // Each ask() is a separate command that appends one answer, so the host's offer can be changed
  // in between.
  const auto ask = [&] {
    run([&](HostInput* in, HostOutput*, ParamRecord**) {
      const auto* suite =
          static_cast<const BackgroundFrameSuite1*>(acquire(in, BACKGROUND_FRAME_SUITE_NAME, 1));
      // The modes are declared in the first command alone; repeating them would break the count of
      // two checked at the end.
      if (answers.empty()) {
        suite->declareBackgroundMode(in->effectRef, kBackgroundModeFrame, PIXEL_FORMAT_BGRA);
        suite->declareBackgroundMode(in->effectRef, kBackgroundModeFrame, PIXEL_FORMAT_VUYA);
      }
      // Recognisable starting values, so an answer the suite failed to write would not pass for
      // null or mode 0.
      Answer answer{reinterpret_cast<PixelBuffer*>(uintptr_t{1}), 99};
      suite->getBackgroundFrame(in->effectRef, &answer.frame, &answer.mode);
      answers.push_back(answer);
      in->basicSuite->releaseSuite(BACKGROUND_FRAME_SUITE_NAME, 1);
      return 0;
    });
  };
  ask();
  session.offerBackgroundFrame(&frame);
  ask();
  // Sets frame and mode independently, which allows a mismatched answer: mode 1 with no frame. An
  // offered frame comes with mode 2, and with nothing offered the answer is null and mode 0.
  session.answerBackgroundFrame(nullptr, 1);
  ask();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].frame, nullptr);
  EXPECT_EQ(answers[0].mode, 0u);
  EXPECT_EQ(answers[1].frame, &frame);
  EXPECT_EQ(answers[1].mode, 2u);
  EXPECT_EQ(answers[2].frame, nullptr);
  EXPECT_EQ(answers[2].mode, 1u);
  ASSERT_EQ(session.backgroundModes().size(), 2u);
  EXPECT_EQ(session.log().arguments("declareBackgroundMode"),
            (std::vector<std::string>{"2 bgra", "2 vuya"}));
}

TEST_F(HostSessionTest, CallsWithAForeignEffectRefAreFaults) {
  int foreign = 0;
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    const auto* suite =
        static_cast<const PixelFormatSuite1*>(acquire(in, PIXEL_FORMAT_SUITE_NAME, 1));
    // The effectRef must be the one handed over in the input. Any other pointer costs a fault, and
    // the declaration is dropped instead of being stored.
    suite->declarePixelFormat(&foreign, PIXEL_FORMAT_BGRA);
    in->basicSuite->releaseSuite(PIXEL_FORMAT_SUITE_NAME, 1);
    ParamRecord record{};
    EXPECT_EQ(in->addParam(&foreign, -1, &record), kHostErrorBadArgument);
    return 0;
  });
  EXPECT_TRUE(session.pixelFormats().empty());
  EXPECT_TRUE(session.declaredParams().empty());
  EXPECT_EQ(session.faults().size(), 2u);
}

TEST_F(HostSessionTest, UpdateParamControlKeepsACopyOfWhatItWasHanded) {
  session.paramSetup();
  run([&](HostInput* in, HostOutput*, ParamRecord**) {
    const auto* suite =
        static_cast<const ParamUtilsSuite2*>(acquire(in, PARAM_UTILS_SUITE_NAME, 2));
    ParamRecord record{};
    record.uiFlags = kParamUiFlagDisabled;
    record.u.value = 17;
    suite->updateParamControl(in->effectRef, 6, &record);
    record.uiFlags = 0;  // after the call: the host's copy must not follow
    // The slots run from 0 to 6. Index 6 above is the last one, 7 is past the end and 0 is the
    // input layer, so one update is kept and these two calls are faults.
    suite->updateParamControl(in->effectRef, 7, &record);
    suite->updateParamControl(in->effectRef, 0, &record);
    in->basicSuite->releaseSuite(PARAM_UTILS_SUITE_NAME, 2);
    return 0;
  });
  ASSERT_EQ(session.controlUpdates().size(), 1u);
  EXPECT_EQ(session.controlUpdates()[0].index, 6);
  EXPECT_EQ(session.controlUpdates()[0].record.uiFlags, kParamUiFlagDisabled);
  EXPECT_EQ(session.controlUpdates()[0].record.u.value, 17);
  EXPECT_EQ(session.faults().size(), 2u);
}

// ---- Parameters

ParamRecord sliderRecord(int32_t id, const char* name) {
  ParamRecord record{};
  record.paramId = id;
  record.paramType = kParamTypeFixedSlider;
  // Copies at most one byte less than the field into a record that is already zero, so a long name
  // is cut but still terminated.
  std::strncpy(record.name, name, sizeof record.name - 1);
  // Fixed-point with 16 fraction bits: 100 << 16 is 6553600 and means 100.0.
  record.u.fixedSlider.validMax = 100 << 16;
  return record;
}

TEST_F(HostSessionTest, AddParamCopiesRecordsAndLabelsInDeclarationOrder) {
  char label[16] = "Zoom";
  run(
      [&](HostInput* in, HostOutput*, ParamRecord**) {
        ParamRecord record = sliderRecord(1, "Left");
        in->addParam(in->effectRef, -1, &record);
        // Wiping the record that was just declared proves that the host took a copy, because
        // "Left" must still be found in it later.
        std::memset(&record, 0, sizeof record);
        record.paramId = 2;
        record.paramType = kParamTypeCheckbox;
        record.name[0] = ' ';
        record.u.checkbox.checkboxLabel = label;
        in->addParam(in->effectRef, -1, &record);
        std::strcpy(label, "Changed");  // the host copied the text during the call
        record = sliderRecord(3, "Top");
        in->addParam(in->effectRef, -1, &record);
        return 0;
      },
      kCmdParamSetup);
  const auto& declared = session.declaredParams();
  ASSERT_EQ(declared.size(), 3u);
  EXPECT_STREQ(declared[0].record.name, "Left");
  EXPECT_EQ(declared[1].checkboxLabel, "Zoom");
  // The pointer inside the stored record must lead to the host's own copy of the label. If it
  // still led to the local buffer, it would read "Changed".
  EXPECT_STREQ(declared[1].record.u.checkbox.checkboxLabel, "Zoom");
  EXPECT_STREQ(declared[2].record.name, "Top");
  EXPECT_EQ(session.log().arguments("addParam"),
            (std::vector<std::string>{"-1 \"Left\"", "-1 \" \"", "-1 \"Top\""}));
}

TEST_F(HostSessionTest, AddParamFailsOnTheChosenCallWithTheChosenCode) {
  // Calls are counted from 1, and just the third fails, with code 9. The fourth succeeds again, so
  // the stored ids are 1, 2 and 4 and the last one sits at position 2.
  session.failAddParamAt(3, 9);
  std::vector<int32_t> results;
  run(
      [&](HostInput* in, HostOutput*, ParamRecord**) {
        for (int32_t id = 1; id <= 4; ++id) {
          ParamRecord record = sliderRecord(id, "P");
          results.push_back(in->addParam(in->effectRef, -1, &record));
        }
        return 0;
      },
      kCmdParamSetup);
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 9, 0}));
  ASSERT_EQ(session.declaredParams().size(), 3u);
  EXPECT_EQ(session.declaredParams()[2].record.paramId, 4);
  EXPECT_TRUE(session.faults().empty());
}

TEST_F(HostSessionTest, AddParamRefusesWhatAHostCannotStore) {
  std::vector<int32_t> results;
  run(
      [&](HostInput* in, HostOutput*, ParamRecord**) {
        ParamRecord record = sliderRecord(1, "P");
        // The record is valid here, so the index is the sole reason for the refusal: parameters
        // are appended with -1 and cannot be placed at a position.
        results.push_back(in->addParam(in->effectRef, 2, &record));
        std::memset(record.name, 'n', sizeof record.name);  // no terminating zero
        results.push_back(in->addParam(in->effectRef, -1, &record));
        results.push_back(in->addParam(in->effectRef, -1, nullptr));
        return 0;
      },
      kCmdParamSetup);
  // The parentheses matter: they build three equal elements, one per refused call, where braces
  // would make a list of two.
  EXPECT_EQ(results, std::vector<int32_t>(3, kHostErrorBadArgument));
  EXPECT_TRUE(session.declaredParams().empty());
  EXPECT_EQ(session.faults().size(), 3u);
}

TEST_F(HostSessionTest, ParameterSetupBuildsTheParameterArray) {
  PixelBuffer layer{nullptr, 40, 10, 5};
  session.setInputLayer(layer);
  EXPECT_EQ(session.paramCount(), 7);  // slots exist before anything is declared
  run(
      [&](HostInput* in, HostOutput*, ParamRecord** params) {
        // Slot 0 holds the input layer already while the parameters are being declared, so an
        // effect can read its size this early.
        EXPECT_EQ(params[0]->paramType, kParamTypeLayer);
        EXPECT_EQ(params[0]->u.layer.width, 10);
        for (int32_t id = 1; id <= 2; ++id) {
          ParamRecord record = sliderRecord(id, id == 1 ? "Left" : "Top");
          record.u.fixedSlider.value = id * 65536;
          in->addParam(in->effectRef, -1, &record);
        }
        ParamRecord zoom{};
        zoom.paramId = 3;
        zoom.paramType = kParamTypeCheckbox;
        zoom.name[0] = ' ';
        zoom.u.checkbox.checkboxLabel = "Zoom";
        in->addParam(in->effectRef, -1, &zoom);
        return 0;
      },
      kCmdParamSetup);
  ASSERT_EQ(session.paramCount(), 7);
  ParamRecord** params = session.params();
  EXPECT_EQ(params[0]->u.layer.height, 5);
  EXPECT_STREQ(params[1]->name, "Left");
  EXPECT_EQ(params[2]->u.value, 2 * 65536);
  // In later commands the first word is changeFlags, starting clear.
  EXPECT_EQ(params[2]->changeFlags, 0);
  // Three parameters were declared, so slot 4 exists but is still blank. Code that walks all seven
  // slots has to expect this.
  EXPECT_EQ(params[4]->paramType, 0);
  EXPECT_EQ(session.paramIndex("Top"), 2);
  // The checkbox has a single space as its name, so it is found by its label.
  EXPECT_EQ(session.paramIndex("Zoom"), 3);
  EXPECT_EQ(session.paramIndex("Bottom"), -1);

  session.setParamValue("Zoom", 1);
  session.setParamValue(1, 50 << 16);
  // Read through the array fetched before the values were set, so a change has to reach the
  // existing records and not a rebuilt set.
  EXPECT_EQ(params[3]->u.value, 1);
  EXPECT_EQ(params[1]->u.value, 50 << 16);
  EXPECT_THROW(session.setParamValue("Bottom", 1), HostError);
  // Slot 0 is the input layer and has no value to set. Index 7 below is the first one past the
  // end.
  EXPECT_THROW(session.setParamValue(0, 1), HostError);
  EXPECT_THROW(session.param(7), HostError);
  EXPECT_THROW(session.param(-1), HostError);

  // Declaring again replaces the earlier declarations.
  run([](HostInput*, HostOutput*, ParamRecord**) { return 0; }, kCmdParamSetup);
  EXPECT_TRUE(session.declaredParams().empty());
  EXPECT_EQ(session.paramIndex("Top"), -1);
}

TEST_F(HostSessionTest, RegisterUiKeepsTheRegistration) {
  run(
      [](HostInput* in, HostOutput*, ParamRecord**) {
        // A local that is gone when the body returns, so the values checked below must come from
        // the host's own copy.
        OverlayUiRegistration registration{};
        registration.eventViews = kEventViewComposition;
        registration.uiWidth = 3;
        return in->registerUi(in->effectRef, &registration);
      },
      kCmdParamSetup);
  ASSERT_TRUE(session.uiRegistration().has_value());
  EXPECT_EQ(session.uiRegistration()->eventViews, 1);
  EXPECT_EQ(session.uiRegistration()->uiWidth, 3);
  EXPECT_EQ(session.log().calls({"registerUi"}),
            (std::vector<std::string>{"registerUi eventViews 1"}));
}

}  // namespace
}  // namespace fxhost
