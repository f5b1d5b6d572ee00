/*
 * Plays mouse and draw events to a host session and reports what came back. Each event is written
 * into one reused record, passed through the session's call, and read out again as an outcome
 * together with the strokes it drew. The observers set up at construction log drawing and view
 * calls, so the log interleaves them with the session's own entries. A scripted gesture builds on
 * this: cursor events first, then a click, then drags for as long as the latest outcome requests
 * them.
 */
#include "gesture_driver.h"

#include <charconv>
#include <string>

namespace fxhost {

namespace {

// to_chars ignores the locale and writes no terminator, so the string's end comes from result.ptr.
std::string pixelText(Fixed value) {
  char text[40];
  auto result = std::to_chars(text, text + sizeof text, pixelsFromFixed(value));
  return std::string(text, result.ptr);
}

std::string pointText(FixedPoint point) {
  // Appended piece by piece: GCC 12 misreads "(" + std::string at -O3.
  std::string text = "(";
  text.append(pixelText(point.x)).append(", ").append(pixelText(point.y)).append(")");
  return text;
}

}  // namespace

GestureDriver::GestureDriver(HostSession& session, ViewModel& view, DrawingContext& drawing)
    : session_(session), view_(view), drawing_(drawing) {
  for (const DrawSuiteEntry& suite : drawSuiteEntries()) {
    session_.registerSuite(suite.name, suite.version, suite.table);
  }
  // Both observers capture `this`, and the record below keeps the address of a member, so the
  // driver must stay at one address while it is in use.
  drawing_.setObserver(
      [this](const DrawCall& call) { session_.logCall(call.function, call.arguments); });
  view_.setObserver([this](const char* function, FixedPoint before, FixedPoint after) {
    session_.logCall(function, pointText(before) + " -> " + pointText(after));
  });
  context_.drawingRef = drawing_.drawingRef();
  record_.contextHandle = &contextPointer_;
  record_.callbackRef = view_.callbackRef();
  record_.callbacks = ViewModel::callbacks();
}

// The drawing and the view are held by reference and may outlive the driver; left in place, their
// observers would call into a destroyed object.
GestureDriver::~GestureDriver() {
  drawing_.setObserver(nullptr);
  view_.setObserver(nullptr);
}

EventOutcome GestureDriver::send(int32_t eventType, IntPoint point, bool last,
                                 const EventOptions& options) {
  context_.windowType = options.windowType;
  context_.drawingRef = drawing_.drawingRef();
  record_.eventType = eventType;
  record_.info.mousePoint = point;
  record_.info.modifiers = options.modifiers;
  record_.info.isLastDrag = last ? 1 : 0;
  record_.eventInFlags = options.inFlags;
  // Cleared so that the flags reported afterwards were set during this event.
  record_.eventOutFlags = 0;

  // Taken before the call so that differences belong to this event: 5 strokes before and 8 after
  // give 3 draws.
  const size_t strokesBefore = drawing_.count("strokePath");
  const size_t faultsBefore = drawing_.faults().size();
  drawing_.beginCall();
  const int32_t result = session_.call(kCmdEvent, nullptr, &record_);
  drawing_.endCall();
  for (size_t i = faultsBefore; i < drawing_.faults().size(); ++i) {
    session_.recordFault("drawing: " + drawing_.faults()[i]);
  }

  EventOutcome outcome;
  outcome.type = eventType;
  outcome.typeAfter = record_.eventType;
  outcome.point = point;
  outcome.result = result;
  outcome.outFlags = record_.eventOutFlags;
  // Nothing here resets continuation, requestDrag or setCursor between events, so a field the
  // callee leaves alone still holds its earlier value.
  outcome.dragCode = record_.info.continuation[0];
  outcome.requestDrag = record_.info.requestDrag != 0;
  outcome.cursor = record_.info.setCursor;
  outcome.draws = drawing_.count("strokePath") - strokesBefore;
  totalDraws_ += outcome.draws;
  return outcome;
}

EventOutcome GestureDriver::click(IntPoint point, const EventOptions& options) {
  return send(kEventClick, point, false, options);
}

EventOutcome GestureDriver::drag(IntPoint point, bool last, const EventOptions& options) {
  return send(kEventDrag, point, last, options);
}

EventOutcome GestureDriver::adjustCursor(IntPoint point, const EventOptions& options,
                                         int32_t presetCursor) {
  // Set before sending, so an event that leaves the cursor alone reports the preset.
  record_.info.setCursor = presetCursor;
  return send(kEventAdjustCursor, point, false, options);
}

EventOutcome GestureDriver::draw(const EventOptions& options) {
  return send(kEventDraw, IntPoint{}, false, options);
}

GestureReport runGesture(GestureDriver& driver, DrawingContext& drawing,
                         const GestureScript& script) {
  GestureReport report;
  const EventOptions options{script.modifiers, script.inFlags, kWindowTypeComposition};
  for (const IntPoint& point : script.cursorPoints) {
    report.cursors.push_back({point, driver.adjustCursor(point, options).cursor});
  }
  if (script.dragPoints.empty()) {
    return report;
  }
  // Taken after the cursor events, so only changes from the click and drags count against
  // canvasClean.
  const std::vector<uint8_t> before = drawing.canvas().bytes();
  EventOutcome outcome = driver.click(script.dragPoints.front(), options);
  report.events.push_back(outcome);
  report.draws += outcome.draws;
  // A click alone is a press and a release on the spot: the release is the last drag event.
  std::vector<IntPoint> drags(script.dragPoints.begin() + 1, script.dragPoints.end());
  if (drags.empty()) {
    drags.push_back(script.dragPoints.front());
  }
  // Three points give a click at the first, a drag to the second and a last drag to the third. If
  // an outcome stops requesting drags, the remaining points are not sent, the last one included.
  for (size_t i = 0; i < drags.size() && outcome.requestDrag; ++i) {
    outcome = driver.drag(drags[i], i + 1 == drags.size(), options);
    report.events.push_back(outcome);
    report.draws += outcome.draws;
  }
  report.canvasClean = drawing.canvas().bytes() == before;
  return report;
}

}  // namespace fxhost
