/*
 * Sends view events to the effect through one EventRecord that lives as long as the driver, and
 * plays scripted gestures with it. The click, drag, cursor and draw calls all end in send, which
 * fills in the host's fields, makes the call between eventBegins and eventEnds, and copies the
 * answer out. What the effect leaves in record_.info is still there for the next event, and
 * runGesture relies on that to decide whether to go on dragging.
 */
#include "event_driver.h"

namespace fxhost {

GestureDriver::GestureDriver(HostSession& session, CompositionView& view)
    : session_(session), view_(view) {
  context_.drawingRef = view_.drawingRef();
  // The record points into this object, so a copied driver would still refer to the original's
  // context.
  record_.contextHandle = &contextPointer_;
  record_.callbackRef = view_.mappingRef();
  record_.callbacks = view_.mappingCallbacks();
}

EventOutcome GestureDriver::send(int32_t eventType, IntPoint point, bool last,
                                 const EventOptions& options) {
  context_.windowType = options.windowType;
  context_.drawingRef = view_.drawingRef();
  record_.eventType = eventType;
  record_.info.mousePoint = point;
  record_.info.modifiers = options.modifiers;
  record_.info.isLastDrag = last ? 1 : 0;
  record_.eventInFlags = options.inFlags;
  // Cleared for each event, so that handled() cannot report the previous event's answer.
  record_.eventOutFlags = 0;

  view_.eventBegins();
  const int32_t result = session_.call(kCmdEvent, nullptr, &record_);
  const size_t strokes = view_.eventEnds();

  EventOutcome outcome;
  outcome.type = eventType;
  outcome.typeAfter = record_.eventType;
  outcome.point = point;
  outcome.result = result;
  outcome.outFlags = record_.eventOutFlags;
  outcome.dragCode = record_.info.continuation[0];
  outcome.requestDrag = record_.info.requestDrag != 0;
  outcome.cursor = record_.info.setCursor;
  outcome.draws = strokes;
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
  // Set before send, which leaves this field alone: an effect that does not write it gives
  // presetCursor back as its answer.
  record_.info.setCursor = presetCursor;
  return send(kEventAdjustCursor, point, false, options);
}

EventOutcome GestureDriver::draw(const EventOptions& options) {
  return send(kEventDraw, IntPoint{}, false, options);
}

GestureReport runGesture(GestureDriver& driver, CompositionView& view,
                         const GestureScript& script) {
  GestureReport report;
  const EventOptions options{script.modifiers, script.inFlags, kWindowTypeComposition};
  for (const IntPoint& point : script.cursorPoints) {
    report.cursors.push_back({point, driver.adjustCursor(point, options).cursor});
  }
  if (script.dragPoints.empty()) {
    return report;
  }
  // Taken after the cursor queries, so whatever they drew does not count against the gesture.
  const std::vector<uint8_t> before = view.picture();
  EventOutcome outcome = driver.click(script.dragPoints.front(), options);
  report.events.push_back(outcome);
  report.draws += outcome.draws;
  // A click alone is a press and a release on the spot: the release is the last drag event.
  std::vector<IntPoint> drags(script.dragPoints.begin() + 1, script.dragPoints.end());
  if (drags.empty()) {
    drags.push_back(script.dragPoints.front());
  }
  // For points A, B, C this clicks A, drags to B, then drags to C with the last flag. If the
  // effect drops requestDrag at B, C is not sent and no event carries the flag.
  for (size_t i = 0; i < drags.size() && outcome.requestDrag; ++i) {
    outcome = driver.drag(drags[i], i + 1 == drags.size(), options);
    report.events.push_back(outcome);
    report.draws += outcome.draws;
  }
  report.canvasClean = view.picture() == before;
  return report;
}

}  // namespace fxhost
