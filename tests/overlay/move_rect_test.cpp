#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "drag_state.h"
#include "overlay_harness.h"

namespace crop {
namespace {

using test::pct;
using Flags = std::array<int32_t, 4>;

// The view shows the layer at twice its size, panned, so that window and layer coordinates
// differ: a layer movement of 10 pixels is 20 window pixels.
class MoveTest : public test::OverlayTest {
 protected:
  static constexpr int32_t kPan = 40;

  MoveTest() {
    setLayer(1000, 500);
    setCrop(pct(10), pct(10), pct(20), pct(20));
    transform.zoom = 2.0;
    transform.panX = kPan * 65536;
    transform.panY = kPan * 65536;
  }

  // Window pixels of a layer point.
  static int32_t window(int32_t layer) { return layer * 2 + kPan; }

  // Arms a move at the layer point and clears what the click and the first event leave behind.
  void startMove(int32_t x, int32_t y) {
    click(window(x), window(y));
    ASSERT_EQ(slot(kSlotDragCode), DragMove);
    event.info.continuation[kSlotFeedbackStarted] = 1;
    clearChangeFlags();
    clearLog();
  }

  void moveTo(int32_t x, int32_t y, bool last = false) { drag(window(x), window(y), last); }
};

TEST_F(MoveTest, TenPixelsRightMovesJustUnderOnePercent) {
  startMove(500, 250);
  moveTo(510, 250);
  const CropValues v = crop();
  EXPECT_EQ(v.left, pct(10) + 65500);
  EXPECT_EQ(v.right, pct(20) - 65500);
  EXPECT_EQ(v.top, pct(10));
  EXPECT_EQ(v.bottom, pct(20));
  EXPECT_EQ(flagged(), (Flags{1, 1, 1, 1}));
  // Nothing refused: the anchor is the mouse, in window coordinates.
  EXPECT_EQ(slot(kSlotAnchorX), intptr_t{window(510)} * 65536);
  EXPECT_EQ(slot(kSlotAnchorY), intptr_t{window(250)} * 65536);
}

TEST_F(MoveTest, TwentyFivePixelsDown) {
  startMove(500, 250);
  moveTo(500, 275);
  EXPECT_EQ(crop().top, pct(10) + 327600);
  EXPECT_EQ(crop().bottom, pct(20) - 327600);
  EXPECT_EQ(crop().left, pct(10));
}

TEST_F(MoveTest, MovementBelowOneHundredUnitsIsLost) {
  // 999 Fixed units of layer movement on a 1000-pixel layer: 1998 units in the window.
  struct Case {
    Fixed layerMovement;
    Fixed expectedDx;
  };
  const Case cases[] = {{999, 0}, {1000, 100}, {1999, 100}, {-999, 0}, {-1000, -100}};
  for (const Case& c : cases) {
    setCrop(pct(10), pct(10), pct(20), pct(20));
    startMove(500, 250);
    event.info.continuation[kSlotAnchorX] -= 2 * c.layerMovement;
    moveTo(500, 250);
    EXPECT_EQ(crop().left, pct(10) + c.expectedDx) << c.layerMovement;
    // The anchor is the current point even when the movement was dropped.
    EXPECT_EQ(slot(kSlotAnchorX), intptr_t{window(500)} * 65536) << c.layerMovement;
  }
}

TEST_F(MoveTest, BorderHoldsTheAnchorBackByTheRefusedMovement) {
  setCrop(pct(2), pct(10), pct(20), pct(20));
  startMove(500, 250);
  moveTo(450, 250);  // dxReq -327600, limited to -131072
  EXPECT_EQ(crop().left, 0);
  EXPECT_EQ(crop().right, pct(20) + 131072);
  // Refused -196528 -> -1965 hundreds -> 1965 * 1000 layer units right of the mouse.
  EXPECT_EQ(slot(kSlotAnchorX), (intptr_t{450} * 65536 + 1965 * 1000) * 2 + kPan * 65536);
  EXPECT_EQ(slot(kSlotAnchorY), intptr_t{window(250)} * 65536);

  // Back by 20 pixels: still short of the place where the rectangle stopped.
  moveTo(470, 250);
  EXPECT_EQ(crop().left, 0);
  // Past it, the rectangle moves right again.
  moveTo(490, 250);
  EXPECT_GT(crop().left, 0);
}

TEST_F(MoveTest, AgainstTheBorderAllFourAreStillWrittenAndFlagged) {
  setCrop(0, pct(10), pct(20), pct(20));
  startMove(500, 250);
  moveTo(400, 250);
  const CropValues v = crop();
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(v.right, pct(20));
  EXPECT_EQ(v.top, pct(10));
  EXPECT_EQ(v.bottom, pct(20));
  EXPECT_EQ(flagged(), (Flags{1, 1, 1, 1}));
}

TEST_F(MoveTest, EachAxisIsLimitedOnItsOwn) {
  setCrop(pct(1), pct(30), pct(20), pct(20));
  startMove(500, 250);
  moveTo(400, 240);                         // far left, a little up
  EXPECT_EQ(crop().left, 0);                // held
  EXPECT_EQ(crop().top, pct(30) - 131000);  // 10 pixels up: -655360 / 500 -> -1310 hundreds
}

TEST_F(MoveTest, SumsOfOppositeEdgesAreKeptThroughAnyMoves) {
  setCrop(pct(3), pct(7), pct(11), pct(13));
  startMove(500, 250);
  const int64_t horizontal = int64_t{crop().left} + crop().right;
  const int64_t vertical = int64_t{crop().top} + crop().bottom;
  const std::array<int32_t, 2> path[] = {{520, 270},   {300, 100}, {900, 480}, {-200, 700},
                                         {2000, -300}, {501, 251}, {500, 250}};
  for (const auto& p : path) {
    moveTo(p[0], p[1]);
    const CropValues v = crop();
    EXPECT_EQ(int64_t{v.left} + v.right, horizontal) << p[0] << "," << p[1];
    EXPECT_EQ(int64_t{v.top} + v.bottom, vertical) << p[0] << "," << p[1];
    EXPECT_GE(v.left, 0);
    EXPECT_GE(v.top, 0);
    EXPECT_GE(v.right, 0);
    EXPECT_GE(v.bottom, 0);
  }
}

TEST_F(MoveTest, ModifiersMakeNoDifference) {
  startMove(500, 250);
  drag(window(530), window(260), false, kModifierShift);
  EXPECT_EQ(crop().left, pct(10) + 196600);
  EXPECT_EQ(crop().top, pct(10) + 131000);
}

TEST_F(MoveTest, AnchorUsesOnlyTheLowThirtyTwoBitsOfItsSlots) {
  if (sizeof(intptr_t) < 8) GTEST_SKIP() << "slots are 32 bits wide";
  startMove(500, 250);
  const auto withGarbage = [](intptr_t value) {
    return static_cast<intptr_t>((static_cast<uint64_t>(0xDEADBEEF) << 32) |
                                 static_cast<uint32_t>(value));
  };
  event.info.continuation[kSlotAnchorX] = withGarbage(event.info.continuation[kSlotAnchorX]);
  event.info.continuation[kSlotAnchorY] = withGarbage(event.info.continuation[kSlotAnchorY]);
  moveTo(510, 250);
  EXPECT_EQ(crop().left, pct(10) + 65500);
  EXPECT_EQ(crop().top, pct(10));
}

TEST_F(MoveTest, MapsTheAnchorThroughTheViewBothWays) {
  startMove(500, 250);
  event.info.continuation[kSlotFeedbackStarted] = 0;
  moveTo(510, 250);
  const std::vector<std::string> expected = {
      "windowToView", "viewToLayer",  // the mouse
      "windowToView", "viewToLayer",  // the stored anchor
  };
  // Both mappings come before the opening draw; the new anchor goes back after the feedback.
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), expected);
  EXPECT_EQ(calls[4], "acquire " DRAW_SUITE_NAME);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"layerToView", "viewToWindow"}));
}

TEST_F(MoveTest, LastEventStillMovesThenEndsTheGesture) {
  startMove(500, 250);
  moveTo(510, 250, true);
  EXPECT_EQ(crop().left, pct(10) + 65500);
  EXPECT_EQ(slot(kSlotDragCode), DragNone);
  EXPECT_EQ(event.info.requestDrag, 0);
  EXPECT_EQ(slot(kSlotAnchorX), intptr_t{window(510)} * 65536);
}

}  // namespace
}  // namespace crop
