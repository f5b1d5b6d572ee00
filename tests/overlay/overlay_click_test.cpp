#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "crop_geometry.h"
#include "drag_state.h"
#include "overlay_events.h"
#include "overlay_harness.h"

namespace crop {
namespace {

using test::pct;

// Values a fake host leaves in the record, to see what a handler wrote.
constexpr intptr_t kUntouched = 0x5A5A;

class ClickTest : public test::OverlayTest {
 protected:
  ClickTest() {
    // Rectangle (100, 50, 800, 400) in layer pixels, shown at twice the size.
    setCrop(pct(10), pct(10), pct(20), pct(20));
    transform.zoom = 2.0;
    fillEventWithSentinels();
  }

  void fillEventWithSentinels() {
    for (intptr_t& slot : event.info.continuation) slot = kUntouched;
    event.info.requestDrag = 0;
    event.eventOutFlags = 0x77;
  }

  void expectSlotsUntouchedFrom(int32_t first) const {
    for (int32_t i = first; i < 4; ++i) EXPECT_EQ(slot(i), kUntouched) << "slot " << i;
  }
};

TEST_F(ClickTest, HandleArmsAHandleDrag) {
  click(200, 100);  // TopLeft
  EXPECT_EQ(slot(kSlotDragCode), 2);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 0);
  EXPECT_EQ(event.info.requestDrag, 1);
  EXPECT_EQ(event.eventOutFlags, kEventOutFlagHandled);
  // Slots 1 and 2 belong to a move only.
  EXPECT_EQ(slot(kSlotAnchorX), kUntouched);
  EXPECT_EQ(slot(kSlotAnchorY), kUntouched);
}

TEST_F(ClickTest, EveryHandleArmsItsOwnCode) {
  const CropRect rect = computeCropRect(&in, params);
  for (int32_t i = 0; i < kCropHandleCount; ++i) {
    const IntPoint p = handlePosition(rect, static_cast<CropHandle>(i));
    click(p.h * 2 + 3, p.v * 2 - 4);
    EXPECT_EQ(slot(kSlotDragCode), i + 2) << "handle " << i;
  }
}

TEST_F(ClickTest, HandleBeatsTheInside) {
  click(900, 110);  // TopMiddle at window (900, 100), inside the rectangle
  EXPECT_EQ(slot(kSlotDragCode), 8);
}

TEST_F(ClickTest, InsideArmsAMoveAnchoredAtTheClickInWindowPixels) {
  click(1000, 500);
  EXPECT_EQ(slot(kSlotDragCode), DragMove);
  EXPECT_EQ(slot(kSlotAnchorX), 1000 * 65536);
  EXPECT_EQ(slot(kSlotAnchorY), 500 * 65536);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 0);
  EXPECT_EQ(event.info.requestDrag, 1);
  EXPECT_EQ(event.eventOutFlags, kEventOutFlagHandled);
}

TEST_F(ClickTest, NegativeAnchorIsSignExtended) {
  setCrop(0, 0, 0, 0);
  transform.panX = -200 * 65536;
  transform.panY = -200 * 65536;
  click(-100, -60);  // layer (50, 70)
  EXPECT_EQ(slot(kSlotDragCode), DragMove);
  EXPECT_EQ(slot(kSlotAnchorX), intptr_t{-100} * 65536);
  EXPECT_EQ(slot(kSlotAnchorY), intptr_t{-60} * 65536);
}

TEST_F(ClickTest, RightAndBottomEdgesAreOutsideLeftAndTopInside) {
  // Window pixels at zoom 2; the layer point is floored, so window 199 is layer 99.5 -> 99.
  struct Case {
    const char* name;
    IntPoint mouse;
    bool inside;
  };
  const Case cases[] = {
      {"left edge", {200, 500}, true},     {"just left of left", {199, 500}, false},
      {"top edge", {1000, 100}, true},     {"just above top", {1000, 99}, false},
      {"right edge", {1600, 500}, false},  {"just left of right", {1599, 500}, true},
      {"bottom edge", {1000, 800}, false}, {"just above bottom", {1000, 799}, true},
  };
  for (const Case& c : cases) {
    // Every point is at least 50 window pixels from the nearest handle.
    fillEventWithSentinels();
    click(c.mouse.h, c.mouse.v);
    EXPECT_EQ(slot(kSlotDragCode), c.inside ? DragMove : DragNone) << c.name;
  }
}

TEST_F(ClickTest, LayerPointIsFlooredNotTruncated) {
  setCrop(0, 0, 0, 0);
  // Window -1 is layer -0.5, which is pixel -1 and outside; truncated it would be 0 and inside.
  click(-1, 400);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  click(0, 400);
  EXPECT_EQ(slot(kSlotDragCode), DragMove);
}

TEST_F(ClickTest, MissWritesOnlySlotZero) {
  event.info.requestDrag = 0;
  click(5, 5);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  expectSlotsUntouchedFrom(1);
  EXPECT_EQ(event.info.requestDrag, 0);
  EXPECT_EQ(event.eventOutFlags, 0x77);
}

TEST_F(ClickTest, RectangleWithoutAreaStartsNoMoveButItsHandlesDo) {
  setCrop(pct(50), pct(10), pct(50), pct(10));  // left = right = 500
  click(1000, 700);                             // between the handles at y 100 and 900
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  click(1000, 900);
  EXPECT_EQ(slot(kSlotDragCode), 4);  // BottomLeft, the first at that point
}

TEST_F(ClickTest, OtherViewsWriteNothing) {
  for (const int32_t windowType : {int32_t{kWindowTypeLayer}, int32_t{kWindowTypeFootage}}) {
    view.windowType = windowType;
    for (const IntPoint mouse : {IntPoint{200, 100}, IntPoint{1000, 500}, IntPoint{5, 5}}) {
      fillEventWithSentinels();
      click(mouse.h, mouse.v);
      expectSlotsUntouchedFrom(0);
      EXPECT_EQ(event.info.requestDrag, 0);
      EXPECT_EQ(event.eventOutFlags, 0x77);
    }
  }
}

TEST_F(ClickTest, AlwaysReturnsZero) {
  event.info.mousePoint = IntPoint{1000, 500};
  EXPECT_EQ(onOverlayClick(&in, &out, params, nullptr, &event), 0);
  event.info.mousePoint = IntPoint{5, 5};
  EXPECT_EQ(onOverlayClick(&in, &out, params, nullptr, &event), 0);
  EXPECT_EQ(onOverlayDrag(&in, &out, params, nullptr, &event), 0);
}

// ---- Drag routing ----

using DragRoutingTest = ClickTest;

TEST_F(DragRoutingTest, CodesOutsideOneToNineAreLeftUnhandled) {
  const CropValues before = crop();
  for (const intptr_t code :
       {intptr_t{0}, intptr_t{-1}, intptr_t{-9}, intptr_t{10}, std::numeric_limits<intptr_t>::max(),
        std::numeric_limits<intptr_t>::min()}) {
    fillEventWithSentinels();
    event.info.continuation[kSlotDragCode] = code;
    drag(300, 300);
    EXPECT_EQ(slot(kSlotDragCode), code);
    expectSlotsUntouchedFrom(1);
    EXPECT_EQ(event.info.requestDrag, 0) << code;
    EXPECT_EQ(event.eventOutFlags, 0x77) << code;
  }
  EXPECT_EQ(crop().left, before.left);
  EXPECT_EQ(flagged(), (std::array<int32_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(drawnValues.empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(DragRoutingTest, MoveAndHandleCodesAreRoutedAndHandled) {
  for (intptr_t code = 1; code <= 9; ++code) {
    fillEventWithSentinels();
    event.info.continuation[kSlotDragCode] = code;
    event.info.continuation[kSlotAnchorX] = 1000 * 65536;
    event.info.continuation[kSlotAnchorY] = 500 * 65536;
    event.info.continuation[kSlotFeedbackStarted] = 1;
    clearChangeFlags();
    drag(1000, 520);
    EXPECT_EQ(event.eventOutFlags, kEventOutFlagHandled) << code;
    EXPECT_EQ(event.info.requestDrag, 1) << code;
    // A move writes all four; a handle drag only its two.
    const std::array<int32_t, 4> f = flagged();
    EXPECT_EQ(f[0] + f[1] + f[2] + f[3], code == DragMove ? 4 : 2) << code;
  }
}

TEST_F(DragRoutingTest, OtherViewsDuringAGestureChangeNothing) {
  click(200, 100);
  view.windowType = kWindowTypeLayer;
  event.eventOutFlags = 0x77;
  const CropValues before = crop();
  drag(400, 400);
  EXPECT_EQ(slot(kSlotDragCode), 2);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 0);
  EXPECT_EQ(event.eventOutFlags, 0x77);
  EXPECT_EQ(crop().left, before.left);
  EXPECT_EQ(crop().top, before.top);
  EXPECT_TRUE(drawnValues.empty());
  // Still armed for the next event of the composition view.
  view.windowType = kWindowTypeComposition;
  drag(400, 400);
  EXPECT_EQ(crop().left, pct(20));
}

TEST_F(DragRoutingTest, SlotZeroAlongGestures) {
  // Handle gesture: armed code until the last event clears it.
  click(200, 100);
  EXPECT_EQ(slot(kSlotDragCode), 2);
  drag(240, 120);
  EXPECT_EQ(slot(kSlotDragCode), 2);
  drag(260, 140, true);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  // The host keeps sending a drag now and then: nothing happens.
  event.eventOutFlags = 0;
  drag(300, 300);
  EXPECT_EQ(event.eventOutFlags, 0);

  // Move gesture.
  click(1000, 500);
  EXPECT_EQ(slot(kSlotDragCode), DragMove);
  drag(1010, 500);
  EXPECT_EQ(slot(kSlotDragCode), DragMove);
  drag(1020, 500, true);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);

  // A miss after a gesture: slot 3 stays as the gesture left it.
  click(5, 5);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 1);
  // The next arming click starts the feedback afresh.
  setCrop(pct(10), pct(10), pct(20), pct(20));
  click(200, 100);
  EXPECT_EQ(slot(kSlotDragCode), 2);
  EXPECT_EQ(slot(kSlotFeedbackStarted), 0);
}

}  // namespace
}  // namespace crop
