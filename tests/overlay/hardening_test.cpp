// Inputs that no ordinary session produces: a layer without size, stored values at the ends of
// the 32-bit range, and mouse positions far outside any window. The results must be defined;
// run under the sanitizers these tests also show that no step overflows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

#include "crop_geometry.h"
#include "drag_state.h"
#include "overlay_events.h"
#include "overlay_harness.h"

namespace crop {
namespace {

using test::pct;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

class HardeningTest : public test::OverlayTest {
 protected:
  // Stands in for a press on the handle. The started slot is 0, so the next drag event counts as
  // the first and includes the opening draw.
  void armHandle(CropHandle handle) {
    event.info.continuation[kSlotDragCode] = dragCodeForHandle(handle);
    event.info.continuation[kSlotFeedbackStarted] = 0;
  }
  // Arms a move with its anchor in 16.16. The product is formed in intptr_t, which on a 64-bit
  // platform holds it for any 32-bit position.
  void armMove(int32_t h, int32_t v) {
    event.info.continuation[kSlotDragCode] = DragMove;
    event.info.continuation[kSlotAnchorX] = h * intptr_t{65536};
    event.info.continuation[kSlotAnchorY] = v * intptr_t{65536};
    event.info.continuation[kSlotFeedbackStarted] = 0;
  }
};

TEST_F(HardeningTest, LayerWithoutSizeKeepsTheValuesAndStillRunsTheSequence) {
  struct Layer {
    int32_t width, height;
  };
  // Zero width, zero height and both, each with a move, a corner and a side middle, with and
  // without Shift. A percentage of a zero size has no meaning, so no edge may be written.
  for (const Layer layer : {Layer{0, 500}, Layer{1000, 0}, Layer{0, 0}}) {
    for (const intptr_t code : {intptr_t{DragMove}, dragCodeForHandle(CropHandle::TopLeft),
                                dragCodeForHandle(CropHandle::BottomMiddle)}) {
      for (const int32_t modifiers : {0, int32_t{kModifierShift}}) {
        setLayer(layer.width, layer.height);
        setCrop(pct(10), pct(20), pct(30), pct(40));
        clearChangeFlags();
        clearLog();
        const CropValues before = crop();
        if (code == DragMove) {
          armMove(100, 100);
        } else {
          event.info.continuation[kSlotDragCode] = code;
          event.info.continuation[kSlotFeedbackStarted] = 0;
        }
        const std::string what = std::to_string(layer.width) + "x" + std::to_string(layer.height) +
                                 " code " + std::to_string(code);

        drag(150, 170, false, modifiers);
        EXPECT_EQ(drawnValues.size(), 1u) << what;  // F1 only
        EXPECT_EQ(event.info.requestDrag, 1) << what;
        EXPECT_EQ(slot(kSlotFeedbackStarted), 1) << what;
        // An event in the middle adds no draw, since the values did not change and there is no new
        // and old outline to show.
        drag(160, 180, false, modifiers);
        EXPECT_EQ(drawnValues.size(), 1u) << what;
        drag(170, 190, true, modifiers);
        EXPECT_EQ(drawnValues.size(), 2u) << what;  // F5
        EXPECT_EQ(event.info.requestDrag, 0) << what;
        EXPECT_EQ(slot(kSlotDragCode), DragNone) << what;

        const CropValues after = crop();
        EXPECT_EQ(after.left, before.left) << what;
        EXPECT_EQ(after.top, before.top) << what;
        EXPECT_EQ(after.right, before.right) << what;
        EXPECT_EQ(after.bottom, before.bottom) << what;
        // The values must not even be written back unchanged, as that would set the flags.
        EXPECT_EQ(flagged(), (std::array<int32_t, 4>{0, 0, 0, 0})) << what;
        // A move without a usable size leaves its anchor where the press put it; the handle drags
        // do not set one here.
        if (code == DragMove) {
          EXPECT_EQ(slot(kSlotAnchorX), 100 * 65536) << what;
        }
      }
    }
  }
}

TEST_F(HardeningTest, CropRectSaturatesInsteadOfOverflowing) {
  setLayer(kMax, kMax);
  // In the order left, top, right, bottom. An inset of nearly 32768 percent of kMax pixels is far
  // beyond 32 bits and ends at kMax or kMin, and the subtraction for the right edge, kMax - kMin,
  // has to be limited as well.
  setCrop(kMax, kMin, kMin, kMax);
  const CropRect rect = computeCropRect(&in, params);
  EXPECT_EQ(rect.left, kMax);
  EXPECT_EQ(rect.top, kMin);
  EXPECT_EQ(rect.right, kMax);  // kMax minus a saturated negative inset
  EXPECT_EQ(rect.bottom, 0);    // kMax minus a saturated inset of kMax
  // The midpoint of the extremes is computed without overflow, toward zero.
  EXPECT_EQ(handlePosition(CropRect{kMin, kMin, kMax, kMax}, CropHandle::TopMiddle).h, 0);
  // The sum of the two edges needs 33 bits, although the midpoint itself fits.
  EXPECT_EQ(handlePosition(CropRect{kMin, kMin, kMin, kMin}, CropHandle::LeftMiddle).v, kMin);
}

// Sends each mix of extreme edges through cursor, drawing, click, all handles with and without
// Shift, and a move. No particular values are expected; the test asks that each path runs to its
// end and that the callbacks get valid arguments.
TEST_F(HardeningTest, ExtremeStoredValuesThroughEveryHandler) {
  const Fixed extremes[] = {kMin, kMax, 0, -1};
  transform.zoom = 0.5;
  for (const Fixed left : extremes) {
    for (const Fixed right : extremes) {
      for (const Fixed topBottom : {kMin, kMax}) {
        // Run before each gesture, because the drags overwrite the crop values and later ones
        // would no longer start from the extremes.
        const auto reset = [&] { setCrop(left, topBottom, right, topBottom); };
        reset();
        adjustCursor(100, 100);
        draw();
        click(250, 125);
        for (int32_t handle = 0; handle < kCropHandleCount; ++handle) {
          for (const int32_t modifiers : {0, int32_t{kModifierShift}}) {
            reset();
            armHandle(static_cast<CropHandle>(handle));
            drag(300, 200, false, modifiers);
            drag(kMax, kMin, true, modifiers);
          }
        }
        reset();
        armMove(250, 125);
        drag(300, 200);
        drag(kMin, kMax);
        drag(kMax, kMin, true);
      }
    }
  }
  EXPECT_EQ(badCallbackArguments, 0);
}

TEST_F(HardeningTest, MoveWithExtremeValuesSaturatesTheEdges) {
  setCrop(kMax, 0, kMax, 0);
  armMove(500, 250);
  // Ten of 1000 pixels would be exactly 65536; the step of 65500 agrees with 655360 / 1000 cut to
  // 655, times 100. Left is at its limit and cannot take the step, while Right gives it up in
  // full.
  drag(510, 250);  // dx 65500
  EXPECT_EQ(crop().left, kMax);
  EXPECT_EQ(crop().right, kMax - 65500);

  // Limits on a negative stored Left: dx = -Left does not fit 32 bits.
  setCrop(kMin, 0, 0, 0);
  armMove(500, 250);
  drag(510, 250);
  // The opposite of kMin is 2147483648, one more than kMax, so the limit has to be worked out in a
  // wider type.
  EXPECT_EQ(crop().left, kMin);
  EXPECT_EQ(crop().right, 0);
}

// On a one-pixel layer each pixel is 100 percent, so the far mouse asks for over three million
// percent and the edges stop at kMax. On the other side the top left edges stop at 0, while the
// bottom right ones grow, being measured from the far edge.
TEST_F(HardeningTest, MouseAtTheEndsOfTheRangeSaturatesPercentages) {
  setLayer(1, 1);
  setCrop(0, 0, 0, 0);
  armHandle(CropHandle::TopLeft);
  drag(kMax, kMax);  // 32767.99998 layer pixels on a one-pixel layer
  EXPECT_EQ(crop().left, kMax);
  EXPECT_EQ(crop().top, kMax);
  drag(-kMax, -kMax);
  EXPECT_EQ(crop().left, 0);
  EXPECT_EQ(crop().top, 0);
  armHandle(CropHandle::BottomRight);
  drag(-kMax, -kMax);
  EXPECT_EQ(crop().right, kMax);
  EXPECT_EQ(crop().bottom, kMax);
}

// A move shifts between opposite edges and keeps their sum, here 10 + 20 = 30 percent. However far
// the mouse goes, one edge ends at 0 and the other at the whole 30.
TEST_F(HardeningTest, MoveWithTheMouseFarAwayStaysWithinTheSums) {
  setLayer(1, 1);
  setCrop(pct(10), pct(10), pct(20), pct(20));
  armMove(0, 0);
  drag(kMax, kMax);
  EXPECT_EQ(crop().left, pct(30));
  EXPECT_EQ(crop().right, 0);
  EXPECT_EQ(crop().top, pct(30));
  EXPECT_EQ(crop().bottom, 0);
  drag(-kMax, -kMax);
  EXPECT_EQ(crop().left, 0);
  EXPECT_EQ(crop().right, pct(30));
  // A stored anchor at the end of the range, too.
  event.info.continuation[kSlotAnchorX] = kMin;
  event.info.continuation[kSlotAnchorY] = kMax;
  drag(kMax, kMin, true);
  // Added in 64 bits so that the check itself cannot overflow. Only the sums are tested here, not
  // how they are split.
  EXPECT_EQ(int64_t{crop().left} + crop().right, pct(30));
  EXPECT_EQ(int64_t{crop().top} + crop().bottom, pct(30));
}

TEST_F(HardeningTest, HitTestFarFromEveryHandle) {
  for (const IntPoint mouse : {IntPoint{kMax, kMax}, IntPoint{kMin, kMin}, IntPoint{kMin, kMax}}) {
    // A mark that the call has to replace with the default cursor; a cursor left untouched would
    // fail.
    event.info.setCursor = 99;
    adjustCursor(mouse.h, mouse.v);
    EXPECT_EQ(event.info.setCursor, kCursorDefault);
    event.eventOutFlags = 0;
    click(mouse.h, mouse.v);
    EXPECT_EQ(slot(kSlotDragCode), DragNone);
  }
  // Window coordinates saturate to the Fixed range: far right counts as 32767.99998.
  setLayer(40000, 100);
  // With no crop the bottom right handle is at (40000, 100), which is limited to 32767 in the
  // window and so coincides with the mouse. The other handles on that side are 50 or more pixels
  // higher and out of reach.
  setCrop(0, 0, 0, 0);
  transform = {};
  adjustCursor(32767, 100);
  EXPECT_EQ(event.info.setCursor, kCursorResizeDiagonalTopLeft);  // BottomRight at 40000 -> 32767
}

}  // namespace
}  // namespace crop
