/*
 * Replays one three-event mouse gesture, once as a handle drag and once as a move, and checks
 * which outlines are drawn, in what order, and how the event's slots change. The press stores a
 * drag code; each drag event then writes new crop values and draws the new outline followed by the
 * old one. The first event puts an opening draw in front and the last adds a closing one. The
 * harness records the crop values at each draw in drawnValues, which the tests compare with the
 * values read through crop().
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "drag_state.h"
#include "overlay_harness.h"

namespace crop {

bool operator==(const CropValues& a, const CropValues& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// std::map needs an ordering for its keys; comparing the four edges as a tuple makes values equal
// as keys exactly when operator== says so.
bool operator<(const CropValues& a, const CropValues& b) {
  return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
}
std::ostream& operator<<(std::ostream& os, const CropValues& v) {
  return os << "(" << v.left << ", " << v.top << ", " << v.right << ", " << v.bottom << ")";
}

namespace {

using test::pct;
using Draws = std::vector<CropValues>;

enum class Operation { HandleDrag, Move };

// GoogleTest finds this by argument lookup. operationName builds the test name suffix from the
// same text, so it must stay free of blanks and punctuation.
void PrintTo(Operation operation, std::ostream* os) {
  *os << (operation == Operation::HandleDrag ? "HandleDrag" : "Move");
}

std::string operationName(const ::testing::TestParamInfo<Operation>& info) {
  return ::testing::PrintToString(info.param);
}

// The same gesture of three drag events, grabbing TopLeft or the inside of (100, 50, 900, 450).
class DragFeedbackTest : public test::OverlayTest, public ::testing::WithParamInterface<Operation> {
 protected:
  static constexpr int32_t kEvents = 3;

  DragFeedbackTest() { setCrop(pct(10), pct(10), pct(10), pct(10)); }

  // With 10 percent off each side the top left handle lies at (100, 50), while (500, 250) is the
  // centre, out of reach of the handles, so the press there starts a move.
  IntPoint start() const {
    return GetParam() == Operation::HandleDrag ? IntPoint{100, 50} : IntPoint{500, 250};
  }

  // Leaves the gesture armed for dragEvent. A failed ASSERT here ends only this helper; the
  // calling test carries on.
  void press() {
    click(start().h, start().v);
    ASSERT_EQ(slot(kSlotDragCode),
              GetParam() == Operation::HandleDrag ? intptr_t{2} : intptr_t{DragMove});
  }

  // Drag event i (1-based) of the gesture; the last one releases the mouse.
  void dragEvent(int32_t i) { drag(start().h + 20 * i, start().v + 10 * i, i == kEvents); }
};

TEST_P(DragFeedbackTest, EachEventDrawsNewThenOldAndTheFirstAndLastAddOne) {
  const CropValues initial = crop();
  press();
  std::vector<Draws> perEvent;
  std::vector<CropValues> after;
  for (int32_t i = 1; i <= kEvents; ++i) {
    // Emptied before each event, so that perEvent holds the draws of that event alone.
    drawnValues.clear();
    dragEvent(i);
    perEvent.push_back(drawnValues);
    after.push_back(crop());
  }
  // If two steps gave equal values, the comparisons below could not tell new from old.
  ASSERT_NE(after[0], initial);
  ASSERT_NE(after[1], after[0]);
  ASSERT_NE(after[2], after[1]);
  // F1 before anything changes, then F3: new, old.
  EXPECT_EQ(perEvent[0], (Draws{initial, after[0], initial}));
  EXPECT_EQ(perEvent[1], (Draws{after[1], after[0]}));
  // The last adds the closing draw of F5.
  EXPECT_EQ(perEvent[2], (Draws{after[2], after[1], after[2]}));
}

// Each outline must be paired with a second draw of the same values. The initial one comes from
// the opening draw and as the old one of event 1, the final one as the new one of event 3 and from
// the closing draw; those between are new once and old once.
TEST_P(DragFeedbackTest, EveryOutlineOfAGestureIsDrawnAnEvenNumberOfTimes) {
  press();
  for (int32_t i = 1; i <= kEvents; ++i) dragEvent(i);
  std::map<CropValues, int> times;
  for (const CropValues& v : drawnValues) ++times[v];
  // The initial values and one set per event.
  EXPECT_EQ(times.size(), 4u);
  for (const auto& [values, n] : times) EXPECT_EQ(n % 2, 0) << values;
}

// The first event is also the last, so both extra draws fall into it: opening, new, old, closing.
TEST_P(DragFeedbackTest, OneEventGestureDrawsOpeningFeedbackAndClosing) {
  const CropValues initial = crop();
  press();
  drag(start().h + 20, start().v + 10, true);
  EXPECT_EQ(drawnValues, (Draws{initial, crop(), initial, crop()}));
}

TEST_P(DragFeedbackTest, RequestDragAndSlotsAlongAGesture) {
  press();
  EXPECT_EQ(event.info.requestDrag, 1);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 0);
  const intptr_t code = slot(kSlotDragCode);
  for (int32_t i = 1; i < kEvents; ++i) {
    dragEvent(i);
    EXPECT_EQ(event.info.requestDrag, 1) << i;
    EXPECT_EQ(slot(kSlotFeedbackStarted), 1) << i;
    EXPECT_EQ(slot(kSlotDragCode), code) << i;
  }
  dragEvent(kEvents);
  EXPECT_EQ(event.info.requestDrag, 0);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 1);  // not reset at the end of a gesture
}

// Without drawing, the values, the slots and the drag request must go on as usual; only the
// outlines are left out.
TEST_P(DragFeedbackTest, DontDrawChangesTheValuesWithoutASingleDraw) {
  event.eventInFlags = kEventInFlagDontDraw;
  const CropValues initial = crop();
  press();
  for (int32_t i = 1; i <= kEvents; ++i) {
    dragEvent(i);
    EXPECT_EQ(event.info.requestDrag, i == kEvents ? 0 : 1) << i;
    EXPECT_EQ(slot(kSlotFeedbackStarted), 1) << i;
  }
  EXPECT_NE(crop(), initial);
  EXPECT_TRUE(callsStartingWith("acquire ").empty());
}

// The started slot is set by the first event even when it may not draw. The second event therefore
// draws just its pair, new then old, with no late opening.
TEST_P(DragFeedbackTest, OpeningDrawIsSkippedForGoodWhenTheFirstEventMayNotDraw) {
  press();
  event.eventInFlags = kEventInFlagDontDraw;
  dragEvent(1);
  const CropValues first = crop();
  EXPECT_TRUE(drawnValues.empty());
  event.eventInFlags = 0;
  dragEvent(2);
  EXPECT_EQ(drawnValues, (Draws{crop(), first}));
}

TEST_P(DragFeedbackTest, FailedDrawsDoNotStopTheSequence) {
  // With no drawing suite to acquire, each draw fails; the error shows in the out flags, but the
  // gesture still changes the values and ends normally.
  missingSuites = {DRAW_SURFACE_SUITE_NAME};
  const CropValues initial = crop();
  press();
  dragEvent(1);
  EXPECT_NE(crop(), initial);
  EXPECT_EQ(event.info.requestDrag, 1);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 1);
  EXPECT_NE(out.outFlags & kOutFlagShowErrorMessage, 0);
  EXPECT_EQ(count("fillRect"), 0);
  dragEvent(2);
  dragEvent(3);
  EXPECT_EQ(event.info.requestDrag, 0);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
}

INSTANTIATE_TEST_SUITE_P(BothOperations, DragFeedbackTest,
                         ::testing::Values(Operation::HandleDrag, Operation::Move), operationName);

}  // namespace
}  // namespace crop
