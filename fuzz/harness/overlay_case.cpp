// Events of the composition view through the loaded module: a layer size, a view transform and
// parameter values chosen by the fuzzer, then a sequence of adjust-cursor, draw, click and drag
// events at any mouse positions, with Shift on or off, drawing allowed or not, in the composition
// window or another, including drags no click began and drag state scribbled over by the host.
//
// What must hold after every event: the result is 0; the host saw no misuse (drawing states pushed
// and popped, pens and paths released, suites given back); a cursor answer is one of the codes the
// interface knows or the preset; and, on a toggling canvas, a whole gesture leaves the view as it
// found it and its last drag event clears the drag state (unless a drawing or mapping call
// yielded nothing, or the host withheld a drawing suite, during it; an error answer after the work
// was done must change nothing). Any of the first 64 drawing and mapping calls of a run may fail
// (host_faults.h), and a drawing suite may be withheld for an event or a gesture.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "canvas.h"
#include "canvas_view.h"
#include "crop_module.h"
#include "crop_params.h"
#include "draw_suites.h"
#include "event_driver.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "host_error.h"
#include "host_faults.h"
#include "param_choices.h"
#include "text.h"
#include "view_model.h"

namespace crop::fuzz {

namespace {

constexpr int kMaxEvents = 48;
constexpr int kMaxDragsPerGesture = 8;

double chooseCoordinate(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 1:
      return bytes.small(-64, 64);
    case 2:
      return bytes.f64();
    case 3:
      return static_cast<double>(bytes.i32());
    default:
      return 0.0;
  }
}

double chooseScale(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 4: {
      constexpr double kScales[] = {0.25, 0.5, 2.0, 3.0, 1.5, 0.1, 8.0, 0.333};
      return kScales[bytes.pick(8)];
    }
    case 5:
      return bytes.f64();
    case 6:
      return bytes.small(1, 255) / 16.0;
    case 7:
      return static_cast<double>(bytes.u32()) * 1e-6;
    default:
      return 1.0;
  }
}

// A view the host would refuse (not finite, not positive) stays as it was.
template <typename Set>
void trySet(Set set) {
  try {
    set();
  } catch (const fxhost::HostError&) {
  }
}

IntPoint choosePoint(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 2:
      return {bytes.i32(), bytes.i32()};
    case 3:
      return {bytes.i32() % 4096, bytes.i32() % 4096};
    default:
      return {bytes.small(-8, 120), bytes.small(-8, 120)};
  }
}

fxhost::EventOptions chooseOptions(FuzzBytes& bytes) {
  fxhost::EventOptions options;
  const uint8_t modifiers = bytes.byte();
  options.modifiers = (modifiers & 3) == 3   ? bytes.i32()
                      : (modifiers & 1) != 0 ? kModifierShift
                                             : 0;
  const uint8_t flags = bytes.byte();
  options.inFlags = (flags & 7) == 7 ? bytes.i32() : (flags & 3) == 3 ? kEventInFlagDontDraw : 0;
  switch (bytes.pick(8)) {
    case 6:
      options.windowType = kWindowTypeLayer;
      break;
    case 7:
      options.windowType = bytes.i32();
      break;
    default:
      options.windowType = kWindowTypeComposition;
  }
  return options;
}

int32_t chooseLayerSide(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 3:
      return bytes.i32();
    default:
      return bytes.small(1, 200);
  }
}

bool isCursorCode(int32_t code, int32_t preset) {
  return code == preset || code == kCursorDefault || code == kCursorResizeHorizontal ||
         code == kCursorResizeDiagonalTopLeft || code == kCursorResizeVertical ||
         code == kCursorResizeDiagonalTopRight;
}

class EventRun {
 public:
  EventRun(fxhost::CheckedSession& session, fxhost::DrawingContext& drawing, std::string context)
      : session_(session), drawing_(drawing), context_(std::move(context)) {}

  // "" or what the event broke.
  std::string check(const fxhost::EventOutcome& outcome, const char* what) {
    const std::string event =
        textOf(what, " at ", outcome.point.h, ",", outcome.point.v, " (event ", ++events_, ")");
    if (trace_) {
      std::fprintf(
          stderr,
          "%s: result %d, out flags %d, drag code %ld, request drag %d, cursor %d, draws %zu\n",
          event.c_str(), outcome.result, outcome.outFlags, static_cast<long>(outcome.dragCode),
          outcome.requestDrag ? 1 : 0, outcome.cursor, outcome.draws);
    }
    if (outcome.result != kResultOk) {
      return textOf(event, " returned ", outcome.result, context_);
    }
    const std::string faults = newFaults(session_, faultsSeen_);
    faultsSeen_ = session_.faults().size();
    if (!faults.empty()) return textOf(event, ": the host saw misuse: ", faults, context_);
    if (drawing_.stateDepth() != 0 || drawing_.liveObjects() != 0) {
      return textOf(event, " left drawing state or objects behind", context_);
    }
    return "";
  }

  const std::string& context() const { return context_; }
  void startFaultCount() { faultsSeen_ = session_.faults().size(); }

 private:
  fxhost::CheckedSession& session_;
  fxhost::DrawingContext& drawing_;
  std::string context_;
  size_t faultsSeen_ = 0;
  int events_ = 0;
  // CROP_FUZZ_TRACE=1 prints every event, for reading a saved input.
  bool trace_ = std::getenv("CROP_FUZZ_TRACE") != nullptr;
};

}  // namespace

std::string runOverlayCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  fxhost::CheckedSession& session = cropSession();
  resetCropSession(session);

  const int32_t layerWidth = chooseLayerSide(bytes);
  const int32_t layerHeight = chooseLayerSide(bytes);
  fxhost::ViewModel view;
  const double zoom = chooseScale(bytes);
  const double panX = chooseCoordinate(bytes), panY = chooseCoordinate(bytes);
  const double positionX = chooseCoordinate(bytes), positionY = chooseCoordinate(bytes);
  const double scaleX = chooseScale(bytes), scaleY = chooseScale(bytes);
  trySet([&] { view.setZoom(zoom); });
  trySet([&] { view.setPan(panX, panY); });
  trySet([&] { view.setLayerPosition(positionX, positionY); });
  trySet([&] { view.setLayerScale(scaleX, scaleY); });
  const int32_t windowWidth = bytes.small(1, 128);
  const int32_t windowHeight = bytes.small(1, 128);
  fxhost::Canvas canvas(windowWidth, windowHeight);
  const bool toggle = bytes.pick(4) != 0;
  canvas.fill({bytes.byte(), bytes.byte(), bytes.byte(), 255});
  canvas.setMode(toggle ? fxhost::CanvasMode::Toggle : fxhost::CanvasMode::Paint);
  fxhost::DrawingContext drawing(canvas);

  std::ostringstream described;
  described << " [layer " << layerWidth << "x" << layerHeight << ", zoom " << view.zoom()
            << ", pan " << view.pan().x << "," << view.pan().y << ", position "
            << view.layerPosition().x << "," << view.layerPosition().y << ", scale "
            << view.layerScale().x << "," << view.layerScale().y << ", window " << canvas.width()
            << "x" << canvas.height() << (toggle ? " toggling" : " painting") << ", params";
  for (int i = kCropParamLeft; i <= kCropParamBottom; ++i) {
    const int32_t value = choosePercent(bytes);
    session.setParamValue(i, value);
    described << " " << value;
  }
  const int32_t zoomParam = chooseZoom(bytes);
  const int32_t feather = chooseFeather(bytes);
  session.setParamValue(kCropParamZoom, zoomParam);
  session.setParamValue(kCropParamEdgeFeather, feather);
  described << " " << zoomParam << " " << feather << "]";
  const std::string context = described.str();
  session.input().width = layerWidth;
  session.input().height = layerHeight;

  // Host callbacks that fail: any of the first 64 drawing and mapping calls, or all beyond.
  HostFaultPlan plan;
  if (bytes.pick(4) == 0) {
    plan.failing = bytes.pick(2) == 0 ? uint64_t{1} << bytes.pick(64) : bytes.u64();
    plan.failBeyond = bytes.flag();
  }
  const char* const drawingSuites[] = {DRAW_SUITE_NAME, DRAW_SUPPLIER_SUITE_NAME,
                                       DRAW_SURFACE_SUITE_NAME, DRAW_PATH_SUITE_NAME};

  std::string failure;
  {
    fxhost::CanvasView canvasView(session, view, drawing);
    fxhost::GestureDriver driver(session, canvasView);
    installFailingDrawSuites(session);
    // The record is the driver's own object; only its callbacks are swapped.
    EventRecord& record = const_cast<EventRecord&>(driver.record());
    record.callbacks = failingCallbacks(record.callbacks);
    setHostFaultPlan(plan);
    takeHostFailures();
    EventRun run(session, drawing, context);
    run.startFaultCount();
    // After a drag that no gesture of ours began, the view may hold feedback of the effect's
    // idea of a gesture; from then on a later gesture cannot be expected to leave it clean.
    bool strayDrags = false;
    for (int n = 0; n < kMaxEvents && !bytes.empty() && failure.empty(); ++n) {
      // Now and then a drawing suite is withheld for one event (a click: for its gesture).
      const char* withheld = bytes.pick(16) == 0 ? drawingSuites[bytes.pick(4)] : nullptr;
      if (withheld != nullptr) session.withholdSuite(withheld);
      switch (bytes.pick(8)) {
        case 0: {
          const IntPoint point = choosePoint(bytes);
          const fxhost::EventOptions options = chooseOptions(bytes);
          const int32_t preset = bytes.pick(4) == 3 ? bytes.i32() : kCursorDefault;
          const fxhost::EventOutcome outcome = driver.adjustCursor(point, options, preset);
          failure = run.check(outcome, "adjust cursor");
          if (failure.empty() && !isCursorCode(outcome.cursor, preset)) {
            failure = textOf("adjust cursor answered cursor ", outcome.cursor, context);
          }
          break;
        }
        case 1:
          failure = run.check(driver.draw(chooseOptions(bytes)), "draw");
          break;
        case 5: {
          const IntPoint point = choosePoint(bytes);
          const fxhost::EventOptions options = chooseOptions(bytes);
          failure = run.check(driver.drag(point, bytes.flag(), options), "drag without a click");
          strayDrags = true;
          break;
        }
        case 6: {
          // The slots belong to the host's record: a careless host may hand over anything.
          for (intptr_t& slot : driver.info().continuation) {
            slot = bytes.pick(2) == 0 ? static_cast<intptr_t>(bytes.small(-2, 12))
                                      : static_cast<intptr_t>(bytes.u64());
          }
          driver.info().requestDrag = bytes.byte();
          const IntPoint point = choosePoint(bytes);
          const fxhost::EventOptions options = chooseOptions(bytes);
          failure =
              run.check(driver.drag(point, bytes.flag(), options), "drag with scribbled state");
          strayDrags = true;
          break;
        }
        case 7: {
          const int32_t type = bytes.i32();
          const IntPoint point = choosePoint(bytes);
          const fxhost::EventOptions options = chooseOptions(bytes);
          failure = run.check(driver.send(type, point, bytes.flag(), options),
                              textOf("event type ", type).c_str());
          strayDrags = true;
          break;
        }
        default: {
          const fxhost::EventOptions options = chooseOptions(bytes);
          const std::vector<uint8_t> before = canvas.bytes();
          takeHostFailures();
          fxhost::EventOutcome outcome = driver.click(choosePoint(bytes), options);
          failure = run.check(outcome, "click");
          // Only a gesture the effect took is its own to finish cleanly.
          const bool taken = outcome.handled();
          const int drags = bytes.small(0, kMaxDragsPerGesture);
          bool ended = !outcome.requestDrag;
          for (int i = 0; failure.empty() && outcome.requestDrag; ++i) {
            const bool last = i + 1 >= drags;
            outcome = driver.drag(choosePoint(bytes), last, options);
            failure = run.check(outcome, last ? "last drag" : "drag");
            if (last) {
              ended = true;
              if (failure.empty() && taken && outcome.dragCode != 0) {
                failure = textOf("the last drag event left drag code ", outcome.dragCode, context);
              }
              break;
            }
          }
          // A call that yielded nothing, or a suite withheld, leaves feedback unbalanced.
          const bool disturbed = takeHostFailures() || withheld != nullptr;
          if (failure.empty() && taken && ended && toggle && !strayDrags && !disturbed &&
              canvas.bytes() != before) {
            failure = textOf("a whole gesture left its feedback on the toggling view", context);
          }
          break;
        }
      }
      if (withheld != nullptr) session.restoreSuite(withheld);
    }
  }
  setHostFaultPlan({});
  resetCropSession(session);
  return failure;
}

}  // namespace crop::fuzz
