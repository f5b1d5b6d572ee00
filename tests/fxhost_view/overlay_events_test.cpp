// The overlay of the real module, driven through the host's composition view.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "overlay_host.h"

namespace fxhost::testing {
namespace {

// Expected for both the outline and its marks when they are painted on a blank canvas.
constexpr Rgba kBlue{51, 187, 255, 255};

// On a 1000 x 500 layer, Left 10 %, Top 20 %, Right 30 %, Bottom 5 % keep the rectangle
// (100, 100) to (700, 475); its middles are x 400 and y 287.
constexpr int32_t kLayerWidth = 1000;
constexpr int32_t kLayerHeight = 500;

// The position is in layer pixels and is mapped to the window before use; cursor is the code
// expected there.
struct HandleCase {
  const char* name;
  int32_t x, y;
  int32_t cursor;
};

// The exact middle of 100 and 475 is 287.5, taken here as 287. Handles opposite each other share a
// cursor code, as TopLeft and BottomRight do with 25.
constexpr HandleCase kHandles[] = {
    {"TopLeft", 100, 100, 25},     {"TopRight", 700, 100, 27},     {"BottomLeft", 100, 475, 27},
    {"BottomRight", 700, 475, 25}, {"LeftMiddle", 100, 287, 24},   {"RightMiddle", 700, 287, 24},
    {"TopMiddle", 400, 100, 26},   {"BottomMiddle", 400, 475, 26},
};

struct ViewCase {
  const char* name;
  ViewSetup view;
  // Named in test listings by its name, not its bytes.
  friend void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }
};

class OverlayCursorTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(OverlayCursorTest, ShowsEachHandlesResizeCursorWithinItsReach) {
  OverlayHost host(kLayerWidth, kLayerHeight, GetParam().view);
  host.setCrop(10, 20, 30, 5);
  for (const HandleCase& handle : kHandles) {
    // The probes are offsets from this window position, so the reach is the same number of window
    // pixels at each zoom.
    const IntPoint at = host.windowPointOf(handle.x, handle.y);
    // The distance is |dx| + |dy|, not a straight line: (7, 8) adds up to 15 and hits, while (8,
    // 8) adds up to 16 and misses, although it is only about 11.3 pixels away.
    struct Probe {
      int32_t dx, dy, cursor;
    };
    // 15 window pixels away still reaches the handle, 16 does not.
    for (const Probe& probe : {Probe{0, 0, handle.cursor}, Probe{7, 8, handle.cursor},
                               Probe{-15, 0, handle.cursor}, Probe{8, 8, 0}, Probe{0, -16, 0}}) {
      const IntPoint point{at.h + probe.dx, at.v + probe.dy};
      const EventOutcome outcome = host.driver.adjustCursor(point);
      EXPECT_EQ(outcome.cursor, probe.cursor)
          << handle.name << " at window (" << point.h << ", " << point.v << ")";
      // Setting a cursor does not claim the event, and it must not draw.
      EXPECT_FALSE(outcome.handled());
      EXPECT_EQ(outcome.draws, 0u);
    }
  }
  // Inside the rectangle, away from every handle: the default cursor.
  const IntPoint inside = host.windowPointOf(250, 200);
  // 99 is the cursor in place before the event. Getting 0 back shows that the module sets the
  // default itself and does not merely leave the cursor alone.
  EXPECT_EQ(host.driver.adjustCursor(inside, {}, 99).cursor, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, OverlayCursorTest,
                         ::testing::Values(ViewCase{"Zoom1", {1.0, 0.0, 0.0}},
                                           ViewCase{"Zoom2Panned", {2.0, -150.0, -40.0}},
                                           ViewCase{"ZoomHalfPanned", {0.5, 30.0, 12.0}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(OverlayCursor, OtherViewsKeepTheHostsCursor) {
  OverlayHost host(kLayerWidth, kLayerHeight);
  host.setCrop(10, 20, 30, 5);
  // Stands for a drag under way. The event must leave it alone, which the dragCode check below
  // confirms.
  host.driver.info().continuation[0] = 5;
  // Right on a handle, where the composition view would change the cursor, so the layer view alone
  // explains why it stays.
  const IntPoint topLeft = host.windowPointOf(100, 100);
  const EventOutcome outcome =
      host.driver.adjustCursor(topLeft, {0, 0, kWindowTypeLayer}, kCursorResizeVertical);
  EXPECT_EQ(outcome.cursor, kCursorResizeVertical);
  EXPECT_EQ(outcome.dragCode, 5);
}

// A picture whose every pixel differs, so that a stray toggle shows.
void paintPicture(Canvas& canvas) {
  // The casts keep the low 8 bits, so the pattern repeats every 256 pixels: x 260, y 3 gives {4,
  // 3, 7, 255}. Neighbouring pixels still differ.
  for (int32_t y = 0; y < canvas.height(); ++y) {
    for (int32_t x = 0; x < canvas.width(); ++x) {
      canvas.setPixel(
          x, y,
          {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y), 255});
    }
  }
}

struct GestureCase {
  const char* name;
  ViewSetup view;
  int32_t grabX, grabY;  // layer pixel where the gesture starts
  // Expected from the click until the last drag event, which sets the code back to 0.
  intptr_t dragCode;
  std::vector<IntPoint> moves;  // window offsets from the grab point, one per drag event
  // Named in test listings by its name, not its bytes.
  friend void PrintTo(const GestureCase& c, std::ostream* os) { *os << c.name; }
};

// Moves do not add up: each is measured from the grab point, so BottomRightTwice ends at (-60,
// -10) and not at (-100, -40). They are window pixels, so at zoom 0.5 a move of -300 means 600
// layer pixels, far more than the 100 free to the left of the rectangle. MoveStandingStill checks
// that events without movement keep the same count of draws.
const GestureCase kGestures[] = {
    {"BottomRightOnce", {}, 700, 475, 5, {{-40, -30}}},
    {"BottomRightTwice", {}, 700, 475, 5, {{-40, -30}, {-60, -10}}},
    {"TopMiddleZoomed", {2.0, -100.0, -50.0}, 400, 100, 8, {{0, 9}, {3, 30}, {0, 61}, {-5, 44}}},
    {"MoveZoomedOut", {0.5, 20.0, 20.0}, 300, 300, 1, {{10, 0}, {25, 5}, {-300, 0}, {-280, -7}}},
    {"MoveStandingStill", {}, 300, 300, 1, {{0, 0}, {0, 0}, {0, 0}}},
};

class OverlayGestureTest : public ::testing::TestWithParam<GestureCase> {
 protected:
  std::vector<IntPoint> dragPoints(const OverlayHost& host) const {
    const IntPoint grab = host.windowPointOf(GetParam().grabX, GetParam().grabY);
    // The grab point comes first, as the click, so there is one more point than there are moves.
    // BottomRightOnce gives (700, 475) and (660, 445).
    std::vector<IntPoint> points{grab};
    for (const IntPoint& move : GetParam().moves)
      points.push_back({grab.h + move.h, grab.v + move.v});
    return points;
  }
};

// With drawing that toggles pixels, a gesture leaves the view as it found it: every outline is
// drawn an even number of times, 2 per drag event and 2 more, and between drag events exactly the
// outline of the current values is on the view.
TEST_P(OverlayGestureTest, LeavesTheToggledViewAsItWas) {
  OverlayHost host(kLayerWidth, kLayerHeight, GetParam().view);
  host.setCrop(10, 20, 30, 5);
  paintPicture(host.canvas);
  // Switched on after the picture is painted, so that toggling applies to the overlay's drawing
  // alone.
  host.canvas.setMode(CanvasMode::Toggle);
  const Canvas before = host.canvas;
  const std::vector<IntPoint> points = dragPoints(host);

  const EventOutcome click = host.driver.click(points.front());
  EXPECT_TRUE(click.handled());
  EXPECT_EQ(click.dragCode, GetParam().dragCode);
  EXPECT_TRUE(click.requestDrag);
  EXPECT_EQ(click.draws, 0u);

  size_t draws = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    const bool first = i == 1;
    const bool last = i + 1 == points.size();
    const EventOutcome drag = host.driver.drag(points[i], last);
    EXPECT_TRUE(drag.handled());
    // The first event finds no outline and must leave one, so its count is odd; a middle event
    // removes the old outline and draws the new one; the last must leave none. Four drag events
    // give 3, 2, 2 and 3 draws, 10 in all, and a single one gives 4.
    EXPECT_EQ(drag.draws, 2u + (first ? 1u : 0u) + (last ? 1u : 0u)) << "drag event " << i;
    draws += drag.draws;
    if (last) {
      EXPECT_EQ(drag.dragCode, 0);
      EXPECT_FALSE(drag.requestDrag);
    } else {
      EXPECT_EQ(drag.dragCode, GetParam().dragCode);
      EXPECT_TRUE(drag.requestDrag);
      // Toggling the current outline once more must give the picture back.
      host.driver.draw();
      EXPECT_TRUE(host.canvas == before) << "after drag event " << i;
      // Puts the outline back, as the next drag event relies on finding it. These two extra draws
      // are not added to the sum.
      host.driver.draw();
    }
  }
  EXPECT_EQ(draws, 2 * (points.size() - 1) + 2);
  EXPECT_TRUE(host.canvas == before);
}

TEST_P(OverlayGestureTest, RunGestureReportsACleanCanvasAndAnEvenNumberOfDraws) {
  OverlayHost host(kLayerWidth, kLayerHeight, GetParam().view);
  host.setCrop(10, 20, 30, 5);
  paintPicture(host.canvas);
  host.canvas.setMode(CanvasMode::Toggle);
  GestureScript script;
  script.dragPoints = dragPoints(host);
  const GestureReport report = runGesture(host.driver, host.canvasView, script);
  // One event per point: the first is sent as the click and the others as drags.
  ASSERT_EQ(report.events.size(), script.dragPoints.size());
  EXPECT_EQ(report.events.front().type, kEventClick);
  EXPECT_EQ(report.events.back().type, kEventDrag);
  EXPECT_TRUE(report.canvasClean);
  EXPECT_EQ(report.draws % 2, 0u);
  EXPECT_EQ(report.draws, 2 * (script.dragPoints.size() - 1) + 2);
}

// Bit 0 of eventInFlags forbids drawing: the gesture still edits the crop, and draws nothing.
TEST_P(OverlayGestureTest, WithoutDrawingChangesValuesAndDrawsNothing) {
  OverlayHost host(kLayerWidth, kLayerHeight, GetParam().view);
  host.setCrop(10, 20, 30, 5);
  // The canvas is not in toggle mode here, so a stray outline would stay visible even if it were
  // drawn twice.
  const Canvas before = host.canvas;
  // Goes through the same gesture with drawing allowed and supplies the values to compare with. It
  // has the same size and view, so the same window points fit both hosts.
  OverlayHost reference(kLayerWidth, kLayerHeight, GetParam().view);
  reference.setCrop(10, 20, 30, 5);

  GestureScript script;
  script.dragPoints = dragPoints(host);
  // Copied before the flag is set below, so this script still allows drawing.
  GestureScript drawn = script;
  script.inFlags = kEventInFlagDontDraw;
  const GestureReport report = runGesture(host.driver, host.canvasView, script);
  runGesture(reference.driver, reference.canvasView, drawn);

  EXPECT_EQ(report.draws, 0u);
  // The module must not even ask for a supplier, let alone create a pen.
  EXPECT_EQ(host.drawing.count("getSupplier"), 0u);
  EXPECT_TRUE(host.canvas == before);
  for (int index : {kCropParamLeft, kCropParamTop, kCropParamRight, kCropParamBottom}) {
    EXPECT_EQ(host.value(index), reference.value(index)) << "parameter " << index;
  }
  for (const EventOutcome& event : report.events) EXPECT_TRUE(event.handled());
}

INSTANTIATE_TEST_SUITE_P(Gestures, OverlayGestureTest, ::testing::ValuesIn(kGestures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(OverlayGesture, AClickItDoesNotTakeEndsTheGesture) {
  OverlayHost host(kLayerWidth, kLayerHeight);
  host.setCrop(10, 20, 30, 5);
  GestureScript script;
  // Right of the rectangle, which ends at x 700, and above its top at y 100, well out of reach of
  // the TopRight handle.
  script.dragPoints = {host.windowPointOf(900, 20), host.windowPointOf(800, 20)};
  const GestureReport report = runGesture(host.driver, host.canvasView, script);
  // The second point is not sent once the click has gone unhandled.
  ASSERT_EQ(report.events.size(), 1u);
  EXPECT_FALSE(report.events.front().handled());
  EXPECT_EQ(report.events.front().dragCode, 0);
  EXPECT_EQ(host.value(kCropParamRight), OverlayHost::percent(30));
}

TEST(OverlayDraw, PaintsTheOutlineAndEightMarksInTheCompositionViewOnly) {
  // Without zoom or pan a layer pixel and its window pixel coincide, so the handle positions can
  // be used on the canvas directly.
  OverlayHost host(kLayerWidth, kLayerHeight, {}, 1001, 501);
  host.setCrop(10, 20, 30, 5);

  const EventOutcome elsewhere = host.driver.draw({0, 0, kWindowTypeLayer});
  EXPECT_FALSE(elsewhere.handled());
  EXPECT_EQ(host.drawing.calls().size(), 0u);
  EXPECT_TRUE(host.canvas == Canvas(1001, 501));

  const EventOutcome drawn = host.driver.draw();
  EXPECT_TRUE(drawn.handled());
  EXPECT_EQ(drawn.draws, 1u);
  // Five points make four sides, the last line returning to the start.
  EXPECT_EQ(host.drawing.count("moveTo") + host.drawing.count("lineTo"), 5u);
  EXPECT_EQ(host.drawing.count("fillRect"), 8u);
  EXPECT_EQ(host.drawing.count("pushState"), host.drawing.count("popState"));
  // Drawing calls also reach the session's log. A single stroke covers the whole outline.
  EXPECT_EQ(host.session.log().count("strokePath"), 1u);
  for (const HandleCase& handle : kHandles) {
    EXPECT_EQ(host.canvas.pixel(handle.x, handle.y), kBlue) << handle.name;
  }
  // The marks on this edge are centred at x 100, 400 and 700, so x 250 is 150 pixels from the
  // nearest and shows the stroke itself.
  EXPECT_EQ(host.canvas.pixel(250, 100), kBlue);  // top edge, between marks
  EXPECT_EQ(host.canvas.pixel(700, 200), kBlue);  // right edge
  EXPECT_EQ(host.canvas.pixel(250, 200), Rgba{});
  EXPECT_EQ(host.canvas.pixel(50, 50), Rgba{});
}

}  // namespace
}  // namespace fxhost::testing
