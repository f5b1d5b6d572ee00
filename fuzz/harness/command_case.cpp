// Any sequence of commands, as a careless host may send them, to a fresh session of the loaded
// module: global setup (also twice, with the string table or the handle refused, suites withheld
// or misreported), teardown (also twice, or before any setup), parameter setup (also before setup
// or after teardown, an addParam failing), the control update (command 14, the Zoom value any
// word, its suite withheld), renders of a small frame, events without a record or a view, codes
// without a handler, and commands 11, 14 and 15 without a parameter array.
//
// What must hold after every command: its result is one the command may give (0, or the code the
// host's failure passed on, or 4); the host saw no misuse; and after the final teardown no handle,
// string table or suite is left behind.
#include <cstdint>
#include <string>
#include <vector>

#include "crop_module.h"
#include "crop_params.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "host_session.h"
#include "strict_host.h"
#include "text.h"

namespace crop::fuzz {

namespace {

constexpr int kMaxCommands = 32;

bool isHandled(uint32_t code) {
  return code == kCmdGlobalSetup || code == kCmdGlobalTeardown || code == kCmdParamSetup ||
         code == kCmdRender || code == kCmdUpdateParamControls || code == kCmdEvent;
}

}  // namespace

std::string runCommandCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  const EffectMainFunction entry = cropSession().module()->entryPoint();
  fxhost::CheckedSession session(entry);
  int32_t openFailure = 0;
  if (bytes.pick(8) == 0) {
    openFailure = bytes.pick(2) == 0 ? 7 : bytes.i32() | 1;
    // A failed open that leaves the descriptor's address gets it back as a table to close (the
    // effect closes whatever it holds), which this host rightly refuses: not chosen here.
    session.failOpenStringTable(openFailure, bytes.flag() ? fxhost::FailedOpenLeaves::kHostTable
                                                          : fxhost::FailedOpenLeaves::kNull);
  }
  std::vector<uint32_t> inputPixels(12, 0xFF336699u), outputPixels(12, 0x5A5A5A5Au);
  session.setInputLayer({inputPixels.data(), 16, 4, 3});
  session.input().width = 4;
  session.input().height = 3;

  std::string trace;
  for (int n = 0; n < kMaxCommands && !bytes.empty(); ++n) {
    const size_t faultsBefore = session.faults().size();
    int32_t result = 0;
    int32_t allowed = 0;  // besides 0
    switch (bytes.pick(10)) {
      case 0: {
        const uint8_t faults = bytes.byte();
        session.failNewHandle((faults & 1) != 0);
        if ((faults & 2) != 0) session.withholdSuite(PIXEL_FORMAT_SUITE_NAME);
        if ((faults & 4) != 0) session.withholdSuite(BACKGROUND_FRAME_SUITE_NAME);
        session.setAcquireFault((faults & 8) != 0 ? fxhost::AcquireFault::kSuccessButNull
                                                  : fxhost::AcquireFault::kNone);
        trace += textOf(" setup(", int{faults & 15}, ")");
        result = session.globalSetup();
        allowed = openFailure != 0 ? openFailure : (faults & 1) != 0 ? kResultOutOfMemory : 0;
        session.failNewHandle(false);
        session.restoreSuite(PIXEL_FORMAT_SUITE_NAME);
        session.restoreSuite(BACKGROUND_FRAME_SUITE_NAME);
        session.setAcquireFault(fxhost::AcquireFault::kNone);
        break;
      }
      case 1:
        trace += " teardown";
        result = session.globalTeardown();
        break;
      case 2: {
        const bool failing = bytes.pick(4) == 0;
        if (failing) session.failAddParamAt(bytes.small(1, 6), 9);
        trace += failing ? " params(fail)" : " params";
        result = session.paramSetup();
        allowed = failing ? 9 : 0;
        session.failAddParamAt(1000, 0);
        break;
      }
      case 3: {
        const bool withhold = bytes.pick(4) == 0;
        if (withhold) session.withholdSuite(PARAM_UTILS_SUITE_NAME);
        if (session.paramCount() > kCropParamZoom) {
          session.param(kCropParamZoom).u.value = bytes.pick(2) == 0 ? bytes.i32() : 1;
        }
        trace += " controls";
        result = session.updateParamUi();
        session.restoreSuite(PARAM_UTILS_SUITE_NAME);
        break;
      }
      case 4: {
        for (int i = kCropParamLeft; i <= kCropParamEdgeFeather && i < session.paramCount(); ++i) {
          session.param(i).u.value = bytes.pick(2) == 0 ? bytes.i32() : bytes.small(0, 3) << 20;
        }
        PixelBuffer output{outputPixels.data(), 16, 4, 3};
        trace += " render";
        result = session.call(kCmdRender, &output);
        break;
      }
      case 5: {
        // Events the module must refuse: no record, no view, no view record.
        ViewContext* noView = nullptr;
        EventRecord event{};
        event.eventType = bytes.small(0, 10);
        const uint32_t kind = bytes.pick(3);
        if (kind == 1) event.contextHandle = &noView;
        trace += textOf(" event(", kind, ")");
        result = session.call(kCmdEvent, nullptr, kind == 0 ? nullptr : &event);
        break;
      }
      case 6: {
        const uint32_t code = bytes.u32();
        if (isHandled(code)) break;
        trace += textOf(" code ", code);
        result = session.call(static_cast<int32_t>(code));
        break;
      }
      case 7: {
        // A host that hands over no parameter array: nothing is asked of it.
        constexpr int32_t kCommands[] = {kCmdRender, kCmdUpdateParamControls, kCmdEvent};
        const int32_t command = kCommands[bytes.pick(3)];
        const size_t logged = session.log().entries().size();
        trace += textOf(" no-params ", command);
        result = entry(command, &session.input(), &session.output(), nullptr, nullptr, nullptr);
        if (session.log().entries().size() != logged) {
          return textOf("command ", command, " without parameters called the host:", trace);
        }
        break;
      }
      default:
        trace += " teardown";
        result = session.globalTeardown();
        break;
    }
    if (result != 0 && result != allowed) {
      return textOf("the last command returned ", result, ":", trace);
    }
    for (size_t i = faultsBefore; i < session.faults().size(); ++i) {
      return textOf("the host saw misuse: ", session.faults()[i], " after", trace);
    }
  }
  const size_t faultsBefore = session.faults().size();
  session.globalTeardown();
  if (session.faults().size() != faultsBefore) {
    return textOf("the host saw misuse at the last teardown: ", session.faults()[faultsBefore],
                  " after", trace);
  }
  const std::vector<std::string> leaks = session.checkLeaks();
  if (!leaks.empty()) return textOf("left behind: ", leaks.front(), " after", trace);
  return "";
}

}  // namespace crop::fuzz
