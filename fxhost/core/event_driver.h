// Events of the composition view, sent to the effect as a host sends them.
//
// The host keeps one per-event area (EventInfo) for the view: the continuation slots and
// requestDrag that the effect writes travel unchanged from the click to every drag event of the
// gesture and on to the next event; before each event the host sets only what it owns: the mouse
// point, the modifier keys, isLastDrag, and for an adjust-cursor event the preset cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "composition_view.h"
#include "effect_host.h"
#include "host_session.h"

namespace fxhost {

struct EventOptions {
  int32_t modifiers = 0;  // kModifierShift
  int32_t inFlags = 0;    // kEventInFlagDontDraw
  int32_t windowType = kWindowTypeComposition;
};

// What one event did.
struct EventOutcome {
  int32_t type = 0;       // as sent
  int32_t typeAfter = 0;  // eventType as the effect left it
  IntPoint point{};
  int32_t result = 0;
  int32_t outFlags = 0;  // eventOutFlags
  bool handled() const { return outFlags == kEventOutFlagHandled; }
  intptr_t dragCode = 0;  // continuation slot 0 after the call
  bool requestDrag = false;
  int32_t cursor = 0;  // setCursor after the call
  size_t draws = 0;    // times the effect drew its overlay during the event (strokes)
};

class GestureDriver {
 public:
  // The session and the view must outlive the driver; the view's suites are the view's to
  // register with the session.
  GestureDriver(HostSession& session, CompositionView& view);
  GestureDriver(const GestureDriver&) = delete;
  GestureDriver& operator=(const GestureDriver&) = delete;

  EventOutcome click(IntPoint point, const EventOptions& options = {});
  EventOutcome drag(IntPoint point, bool last, const EventOptions& options = {});
  EventOutcome adjustCursor(IntPoint point, const EventOptions& options = {},
                            int32_t presetCursor = kCursorDefault);
  EventOutcome draw(const EventOptions& options = {});
  // Any event type, for kinds the effect is meant to ignore.
  EventOutcome send(int32_t eventType, IntPoint point, bool last, const EventOptions& options);

  // The per-event area that events share; tests may preset or inspect it.
  EventInfo& info() { return record_.info; }
  const EventRecord& record() const { return record_; }
  void resetInfo() { record_.info = EventInfo{}; }

  size_t totalDraws() const { return totalDraws_; }

 private:
  HostSession& session_;
  CompositionView& view_;
  ViewContext context_{};
  ViewContext* contextPointer_ = &context_;
  EventRecord record_{};
  size_t totalDraws_ = 0;
};

// A scripted gesture: adjust-cursor queries first, then a click at the first drag point and one
// drag event for each further point, the last one marked as the last.
struct GestureScript {
  std::vector<IntPoint> cursorPoints;
  std::vector<IntPoint> dragPoints;
  int32_t modifiers = 0;
  int32_t inFlags = 0;
};

struct CursorAnswer {
  IntPoint point{};
  int32_t code = 0;
};

struct GestureReport {
  std::vector<CursorAnswer> cursors;
  std::vector<EventOutcome> events;
  size_t draws = 0;  // during the click and drag events
  // The canvas after the gesture equals the canvas before it.
  bool canvasClean = true;
};

// Runs the script through the driver. Drag events go out only while the effect asks for them
// (requestDrag), as a host sends them: a click the effect does not take ends the gesture. A script
// of one point is a press and release there: the click and one last drag event at that point.
// The view's picture is compared before and after the click and drags.
GestureReport runGesture(GestureDriver& driver, CompositionView& view, const GestureScript& script);

}  // namespace fxhost
