/*
 * Drives single drag events on crop handles and checks the four stored percentages and their
 * change flags. Each case sets start values, arms a handle by writing the event's slots directly,
 * sends one drag event and compares the outcome. Without Shift a dragged edge follows the mouse,
 * stops at zero and has no upper limit. With Shift the edges are tied so that Top + Bottom equals
 * Left + Right; the vertical edge is derived, and only if it would be negative does the horizontal
 * one give way.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crop_geometry.h"
#include "drag_state.h"
#include "overlay_harness.h"

namespace crop {
namespace {

using test::pct;
using Flags = std::array<int32_t, 4>;

constexpr int32_t kNoShift = 0;
constexpr int32_t kShift = kModifierShift;

struct Values {
  Fixed left, top, right, bottom;
};

// Mouse positions are doubles so that half layer pixels can be given. The flags stand in the order
// left, top, right, bottom and tell which values the event marked as changed.
struct Case {
  const char* name;
  CropHandle handle;
  int32_t modifiers;
  Values start;
  double mouseX, mouseY;
  Values expected;
  Flags flags;
};

// Mouse positions are in layer pixels; the view shows the layer at twice its size, so a whole
// window pixel lands on half layer pixels (window 501 is layer 250.5).
class HandleDragTest : public test::OverlayTest {
 protected:
  HandleDragTest() {
    setLayer(1000, 500);
    transform.zoom = 2.0;
  }

  // One drag event of a gesture already under way.
  void dragHandle(CropHandle handle, double layerX, double layerY, int32_t modifiers) {
    // Takes the place of a press on the handle. The started slot is set as well, so the event is
    // treated as a later one and adds no opening draw.
    event.info.continuation[kSlotDragCode] = dragCodeForHandle(handle);
    event.info.continuation[kSlotFeedbackStarted] = 1;
    // The release flag stays false, so the event does not close the gesture. The doubling undoes
    // the zoom: layer 250.5 is sent as window 501.
    drag(static_cast<int32_t>(layerX * 2), static_cast<int32_t>(layerY * 2), false, modifiers);
  }

  void expectValues(const Values& expected, const std::string& what) const {
    const CropValues v = crop();
    EXPECT_EQ(v.left, expected.left) << what;
    EXPECT_EQ(v.top, expected.top) << what;
    EXPECT_EQ(v.right, expected.right) << what;
    EXPECT_EQ(v.bottom, expected.bottom) << what;
  }

  // Deduces the table length, so that a new case needs no count. The cases share one fixture, and
  // each therefore sets all four start values anew.
  template <size_t N>
  void runCases(const Case (&cases)[N]) {
    for (const Case& c : cases) {
      setCrop(c.start.left, c.start.top, c.start.right, c.start.bottom);
      // Cleared after the start values are in and before the event, so that flagged() shows this
      // event's changes and nothing left from the case before.
      clearChangeFlags();
      dragHandle(c.handle, c.mouseX, c.mouseY, c.modifiers);
      expectValues(c.expected, c.name);
      EXPECT_EQ(flagged(), c.flags) << c.name;
    }
  }
};

TEST_F(HandleDragTest, WorkedExamplesOnAThousandByFiveHundredLayer) {
  // Examples with their numbers. 250.5 of 1000 is 25.05 percent, or 1641677, and 100 of 500 is 20
  // percent, or 1310720. In the third case Left 5 + Right 10 - Bottom 40 gives -25 for Top, so Top
  // becomes 0 and Left 40 - 10 = 30 percent, or 1966080. In the fourth the mouse gives Left -5:
  // Top is -5 + 10 - 0 = 5, and only then is Left clamped to 0. In the LeftMiddle case Top keeps
  // its 12 percent but is still flagged, because it is written again.
  const Case cases[] = {
      {"TopLeft to (250.5, 100)",
       CropHandle::TopLeft,
       kNoShift,
       {pct(5), pct(5), pct(7), pct(3)},
       250.5,
       100,
       {1641677, 1310720, pct(7), pct(3)},
       {1, 1, 0, 0}},
      {"TopLeft with Shift keeps Top + Bottom = Left + Right",
       CropHandle::TopLeft,
       kShift,
       {pct(5), pct(5), pct(10), pct(10)},
       250.5,
       400,
       {1641677, 1641677, pct(10), pct(10)},
       {1, 1, 0, 0}},
      {"TopLeft with Shift, Top would be negative",
       CropHandle::TopLeft,
       kShift,
       {pct(5), pct(5), pct(10), pct(40)},
       50,
       100,
       {1966080, 0, pct(10), pct(40)},
       {1, 1, 0, 0}},
      {"TopLeft with Shift left of the layer: Top from the unclamped Left",
       CropHandle::TopLeft,
       kShift,
       {0, 0, pct(10), 0},
       -50,
       100,
       {0, pct(5), pct(10), 0},
       {1, 1, 0, 0}},
      {"TopMiddle with Shift ignores the mouse",
       CropHandle::TopMiddle,
       kShift,
       {pct(10), pct(3), pct(20), pct(5)},
       850,
       150,
       {655360, 1638400, pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"LeftMiddle rewrites Top",
       CropHandle::LeftMiddle,
       kNoShift,
       {pct(5), pct(12), pct(7), pct(3)},
       250.5,
       480,
       {1641677, 786432, pct(7), pct(3)},
       {1, 1, 0, 0}},
      {"BottomRight to (900, 450)",
       CropHandle::BottomRight,
       kNoShift,
       {pct(5), pct(5), pct(7), pct(3)},
       900,
       450,
       {pct(5), pct(5), 655360, 655360},
       {0, 0, 1, 1}},
      {"TopLeft outside the layer: no upper limit",
       CropHandle::TopLeft,
       kNoShift,
       {pct(5), pct(5), pct(7), pct(3)},
       -30,
       1200,
       {0, 240 * 65536, pct(7), pct(3)},
       {1, 1, 0, 0}},
  };
  runCases(cases);
}

TEST_F(HandleDragTest, EveryHandleWithAndWithoutShift) {
  // The sums differ on purpose, Left + Right 30 and Top + Bottom 15, so Shift has something to
  // change. For TopRight with Shift, Right becomes 70 and Top 10 + 70 - 5 = 75. A corner flags its
  // own two edges; a side middle flags Left and Top or Right and Bottom, even when just one of the
  // pair gets a new value.
  const Values start{pct(10), pct(10), pct(20), pct(5)};
  // Mouse at (300, 200): Left 30, Right 70, Top 40, Bottom 60 from the mouse.
  const Case cases[] = {
      {"TopLeft",
       CropHandle::TopLeft,
       kNoShift,
       start,
       300,
       200,
       {pct(30), pct(40), pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"TopRight",
       CropHandle::TopRight,
       kNoShift,
       start,
       300,
       200,
       {pct(10), pct(40), pct(70), pct(5)},
       {0, 1, 1, 0}},
      {"BottomLeft",
       CropHandle::BottomLeft,
       kNoShift,
       start,
       300,
       200,
       {pct(30), pct(10), pct(20), pct(60)},
       {1, 0, 0, 1}},
      {"BottomRight",
       CropHandle::BottomRight,
       kNoShift,
       start,
       300,
       200,
       {pct(10), pct(10), pct(70), pct(60)},
       {0, 0, 1, 1}},
      {"LeftMiddle",
       CropHandle::LeftMiddle,
       kNoShift,
       start,
       300,
       200,
       {pct(30), pct(10), pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"RightMiddle",
       CropHandle::RightMiddle,
       kNoShift,
       start,
       300,
       200,
       {pct(10), pct(10), pct(70), pct(5)},
       {0, 0, 1, 1}},
      {"TopMiddle",
       CropHandle::TopMiddle,
       kNoShift,
       start,
       300,
       200,
       {pct(10), pct(40), pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"BottomMiddle",
       CropHandle::BottomMiddle,
       kNoShift,
       start,
       300,
       200,
       {pct(10), pct(10), pct(20), pct(60)},
       {0, 0, 1, 1}},
      // With Shift the vertical edge follows from Left + Right.
      {"TopLeft Shift",
       CropHandle::TopLeft,
       kShift,
       start,
       300,
       200,
       {pct(30), pct(45), pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"TopRight Shift",
       CropHandle::TopRight,
       kShift,
       start,
       300,
       200,
       {pct(10), pct(75), pct(70), pct(5)},
       {0, 1, 1, 0}},
      {"BottomLeft Shift",
       CropHandle::BottomLeft,
       kShift,
       start,
       300,
       200,
       {pct(30), pct(10), pct(20), pct(40)},
       {1, 0, 0, 1}},
      {"BottomRight Shift",
       CropHandle::BottomRight,
       kShift,
       start,
       300,
       200,
       {pct(10), pct(10), pct(70), pct(70)},
       {0, 0, 1, 1}},
      {"LeftMiddle Shift",
       CropHandle::LeftMiddle,
       kShift,
       start,
       300,
       200,
       {pct(30), pct(45), pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"RightMiddle Shift",
       CropHandle::RightMiddle,
       kShift,
       start,
       300,
       200,
       {pct(10), pct(10), pct(70), pct(70)},
       {0, 0, 1, 1}},
      {"TopMiddle Shift",
       CropHandle::TopMiddle,
       kShift,
       start,
       300,
       200,
       {pct(10), pct(25), pct(20), pct(5)},
       {1, 1, 0, 0}},
      {"BottomMiddle Shift",
       CropHandle::BottomMiddle,
       kShift,
       start,
       300,
       200,
       {pct(10), pct(10), pct(20), pct(20)},
       {0, 0, 1, 1}},
  };
  runCases(cases);
}

TEST_F(HandleDragTest, ShiftMovesTheHorizontalEdgeWhenTheDerivedOneWouldBeNegative) {
  // Top and Bottom at 60 outweigh the horizontal sum. For TopLeft at x = 100, Left is 10 and Top
  // would be 10 + 20 - 60 = -30. Top is set to 0, and Left is recomputed as 60 - 20 = 40, which
  // restores the equal sums.
  const Values start{pct(10), pct(60), pct(20), pct(60)};
  const Case cases[] = {
      {"TopLeft: Top 0, Left = Bottom - Right",
       CropHandle::TopLeft,
       kShift,
       start,
       100,
       0,
       {pct(40), 0, pct(20), pct(60)},
       {1, 1, 0, 0}},
      {"TopRight: Top 0, Right = Bottom - Left",
       CropHandle::TopRight,
       kShift,
       start,
       900,
       0,
       {pct(10), 0, pct(50), pct(60)},
       {0, 1, 1, 0}},
      {"BottomLeft: Bottom 0, Left = Top - Right",
       CropHandle::BottomLeft,
       kShift,
       start,
       100,
       0,
       {pct(40), pct(60), pct(20), 0},
       {1, 0, 0, 1}},
      {"BottomRight: Bottom 0, Right = Top - Left",
       CropHandle::BottomRight,
       kShift,
       start,
       900,
       0,
       {pct(10), pct(60), pct(50), 0},
       {0, 0, 1, 1}},
      {"TopMiddle: Left moves",
       CropHandle::TopMiddle,
       kShift,
       start,
       0,
       0,
       {pct(40), 0, pct(20), pct(60)},
       {1, 1, 0, 0}},
      {"BottomMiddle: Right moves",
       CropHandle::BottomMiddle,
       kShift,
       start,
       0,
       0,
       {pct(10), pct(60), pct(50), 0},
       {0, 0, 1, 1}},
  };
  runCases(cases);
}

TEST_F(HandleDragTest, UsesTheSubPixelLayerPointNotTheWholePixel) {
  setCrop(0, 0, 0, 0);
  dragHandle(CropHandle::LeftMiddle, 250.5, 0, kNoShift);
  EXPECT_EQ(crop().left, 1641677);  // 25.05 %, where pixel 250 would give 1638400
}

TEST_F(HandleDragTest, ShiftIsReadOnEveryEvent) {
  setCrop(pct(10), pct(10), pct(20), pct(5));
  // Left 30 + Right 20 - Bottom 5 makes Top 45; the next event at the same spot without Shift
  // takes Top from the mouse again, 200 of 500 being 40 percent.
  dragHandle(CropHandle::TopLeft, 300, 200, kShift);
  EXPECT_EQ(crop().top, pct(45));
  dragHandle(CropHandle::TopLeft, 300, 200, kNoShift);
  EXPECT_EQ(crop().top, pct(40));
}

// Nothing stops an edge from passing the opposite one: Left 90 and Right 20 add up to 110 percent
// and are stored as they are.
TEST_F(HandleDragTest, CrossedEdgesAreWrittenAsComputed) {
  setCrop(pct(10), pct(10), pct(20), pct(5));
  dragHandle(CropHandle::TopLeft, 900, 480, kNoShift);  // past Right and Bottom
  expectValues({pct(90), pct(96), pct(20), pct(5)}, "crossed");
}

}  // namespace
}  // namespace crop
