/*
 * Checks which cursor the overlay shows for a mouse position, and what the cursor handler leaves
 * in the event. Handle positions are taken from the crop geometry and mapped through the view into
 * window pixels, then the mouse is placed on or near them. Cursor and slot fields are preset
 * before a call where a stale value could otherwise pass as an answer.
 */
#include <gtest/gtest.h>

#include "crop_geometry.h"
#include "overlay_events.h"
#include "overlay_harness.h"

namespace crop {
namespace {

using test::pct;

class CursorTest : public test::OverlayTest {
 protected:
  CursorTest() {
    // Rectangle (100, 60, 800, 420) in layer pixels, shown at half size and panned.
    setLayer(1000, 600);
    setCrop(pct(10), pct(10), pct(20), pct(30));
    transform.zoom = 0.5;
    transform.panX = 20 * 65536;
    transform.panY = 10 * 65536;
  }

  IntPoint windowOfHandle(CropHandle handle) const {
    const IntPoint p = handlePosition(computeCropRect(&in, params), handle);
    const FixedPoint w = layerToWindowFixed(FixedPoint{p.h * 65536, p.v * 65536});
    // The shift drops the 16 fraction bits. With this view every handle falls on a whole pixel:
    // TopLeft at layer (100, 60) becomes 100 / 2 + 20 = 70 and 60 / 2 + 10 = 40.
    return IntPoint{w.x >> 16, w.y >> 16};
  }
};

TEST_F(CursorTest, EachHandleShowsItsResizeCursor) {
  const int32_t expected[kCropHandleCount] = {25, 27, 27, 25, 24, 24, 26, 26};
  for (int32_t i = 0; i < kCropHandleCount; ++i) {
    // Neighbouring entries such as 27, 27 are equal, so without this reset a handle that set
    // nothing would pass on its predecessor's cursor.
    event.info.setCursor = -1;
    const IntPoint mouse = windowOfHandle(static_cast<CropHandle>(i));
    adjustCursor(mouse.h, mouse.v);
    EXPECT_EQ(event.info.setCursor, expected[i]) << "handle " << i;
  }
}

TEST_F(CursorTest, DefaultCursorAwayFromHandlesInsideOrOutside) {
  for (const IntPoint mouse : {IntPoint{200, 100}, IntPoint{2, 2}, IntPoint{600, 400}}) {
    event.info.setCursor = 25;
    adjustCursor(mouse.h, mouse.v);
    EXPECT_EQ(event.info.setCursor, kCursorDefault) << mouse.h << "," << mouse.v;
  }
}

TEST_F(CursorTest, ReachOfFifteenAroundTopRight) {
  // The horizontal and vertical distances add up: 8 + 7 = 15 still hits, 8 + 8 = 16 misses.
  const IntPoint topRight = windowOfHandle(CropHandle::TopRight);
  adjustCursor(topRight.h + 8, topRight.v - 7);
  EXPECT_EQ(event.info.setCursor, 27);
  adjustCursor(topRight.h + 8, topRight.v - 8);
  EXPECT_EQ(event.info.setCursor, 0);
}

TEST_F(CursorTest, LowerHandleIndexWinsWhenTwoAreInReach) {
  // The left edge is at 495 and the right at 505, so TopMiddle is at 500. Its own cursor would be
  // 26, yet TopLeft's 25 is expected: index order decides, not distance.
  setCrop(pct(49.5), 0, pct(49.5), 0);
  transform = {};
  adjustCursor(500, 0);  // TopLeft 5 away, TopMiddle on the spot
  EXPECT_EQ(event.info.setCursor, 25);
}

TEST_F(CursorTest, CrossedEdgesKeepEachHandlesCursor) {
  // TopLeft now lies right of TopRight.
  setCrop(pct(60), pct(10), pct(60), pct(10));
  transform = {};
  adjustCursor(600, 60);
  EXPECT_EQ(event.info.setCursor, 25);
  adjustCursor(400, 60);
  EXPECT_EQ(event.info.setCursor, 27);
}

TEST_F(CursorTest, CompositionViewResetsSlotZeroAndKeepsEventOutFlags) {
  for (const IntPoint mouse : {windowOfHandle(CropHandle::BottomMiddle), IntPoint{200, 100}}) {
    // A leftover drag code must not outlive a hover, even one over a handle; slot 1 shows that the
    // other slots are not cleared along with it.
    event.info.continuation[0] = 7;
    event.info.continuation[1] = 11;
    event.eventOutFlags = 5;
    adjustCursor(mouse.h, mouse.v);
    EXPECT_EQ(event.info.continuation[0], 0);
    EXPECT_EQ(event.info.continuation[1], 11);
    EXPECT_EQ(event.eventOutFlags, 5);
  }
}

TEST_F(CursorTest, OtherViewsLeaveTheEventAsItWas) {
  for (const int32_t windowType : {int32_t{kWindowTypeLayer}, int32_t{kWindowTypeFootage}, 7}) {
    view.windowType = windowType;
    event.info.setCursor = 99;
    event.info.continuation[0] = 4;
    event.eventOutFlags = 3;
    // On a handle the composition view would show 25, so an unchanged 99 proves that the view type
    // alone stopped the handler.
    const IntPoint onHandle = windowOfHandle(CropHandle::TopLeft);
    event.info.mousePoint = onHandle;
    EXPECT_EQ(onOverlayCursor(&in, params, &event), 0);
    EXPECT_EQ(event.info.setCursor, 99);
    EXPECT_EQ(event.info.continuation[0], 4);
    EXPECT_EQ(event.eventOutFlags, 3);
  }
}

}  // namespace
}  // namespace crop
