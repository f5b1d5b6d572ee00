/*
 * Checks the overlay drawing through the harness's record of calls, points, fills and messages. A
 * full drawing acquires four suites, obtains a supplier and a surface, pushes the state, makes a
 * pen and a path, strokes the outline, fills eight square marks, and then gives everything back in
 * reverse. The tests compare that order, the exact float coordinates, and how the sequence
 * shortens when a suite or an object is not available. Tests that draw repeatedly call clearLog()
 * in between, so that each comparison sees a single drawing.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crop_geometry.h"
#include "overlay_harness.h"

namespace crop {
namespace {

using test::pct;
using Calls = std::vector<std::string>;

// These four must stay above kWholeDrawing: it is built from them at start-up, and namespace-scope
// objects in one file are initialised in the order of their definition.
const std::string kDraw = DRAW_SUITE_NAME;
const std::string kSupplier = DRAW_SUPPLIER_SUITE_NAME;
const std::string kSurface = DRAW_SURFACE_SUITE_NAME;
const std::string kPath = DRAW_PATH_SUITE_NAME;

class DrawTest : public test::OverlayTest {
 protected:
  // Only the drawing suites' calls, without the view mapping.
  Calls drawingCalls() const {
    Calls result;
    for (const std::string& c : calls) {
      // The mapping calls are dropped here because the tests count them separately.
      if (c != "layerToView" && c != "viewToWindow") result.push_back(c);
    }
    return result;
  }
};

// Takes the top-left corner of a 6 by 6 mark, which lies 3 pixels left of and above the point it
// marks: a mark on (0, 0) starts at (-3, -3). The comparison is exact, so expected values must be
// representable as floats.
void expectRect(const DrawRect& actual, float left, float top, const std::string& what) {
  EXPECT_EQ(actual.left, left) << what;
  EXPECT_EQ(actual.top, top) << what;
  EXPECT_EQ(actual.width, 6.0f) << what;
  EXPECT_EQ(actual.height, 6.0f) << what;
}

// One whole drawing, as the drawing suites see it.
const Calls kWholeDrawing = {"acquire " + kDraw,
                             "acquire " + kSupplier,
                             "acquire " + kSurface,
                             "acquire " + kPath,
                             "getSupplier",
                             "getSurface",
                             "pushState",
                             "createPen",
                             "createPath",
                             "moveTo",
                             "lineTo",
                             "lineTo",
                             "lineTo",
                             "lineTo",
                             "strokePath",
                             "fillRect",
                             "fillRect",
                             "fillRect",
                             "fillRect",
                             "fillRect",
                             "fillRect",
                             "fillRect",
                             "fillRect",
                             "releaseObject path",
                             "releaseObject pen",
                             "popState",
                             "release " + kPath,
                             "release " + kSurface,
                             "release " + kSupplier,
                             "release " + kDraw};

TEST_F(DrawTest, CallsTheSuitesInOrderAndGivesEverythingBack) {
  draw();
  EXPECT_EQ(drawingCalls(), kWholeDrawing);
  // One mapping per corner: the closing path point repeats the first, and the edge marks are
  // worked out from the corners already mapped.
  EXPECT_EQ(count("layerToView"), 4);
  EXPECT_EQ(count("viewToWindow"), 4);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(out.outFlags, 0);
}

// The answers of the drawing calls are not examined: a host that reports errors and yet does the
// work gets the whole overlay.
TEST_F(DrawTest, ErrorAnswersWithTheWorkDoneStillDrawTheWholeOverlay) {
  errorAnswers = {"getSupplier", "getSurface", "pushState", "createPen",     "createPath", "moveTo",
                  "lineTo",      "strokePath", "fillRect",  "releaseObject", "popState"};
  draw();
  EXPECT_EQ(drawingCalls(), kWholeDrawing);
  EXPECT_EQ(pathPoints.size(), 5u);
  EXPECT_EQ(fills.size(), 8u);
  EXPECT_TRUE(messages.empty());
  errorAnswers.clear();
}

TEST_F(DrawTest, PenAndFillsUseTheOneLightBlue) {
  draw();
  // Samples the pen and the first and last fill; at() throws if fewer than eight fills were
  // recorded.
  for (const DrawColor& c : std::vector<DrawColor>{penColor, fillColors.at(0), fillColors.at(7)}) {
    EXPECT_EQ(c.red, 0.2f);
    EXPECT_EQ(c.green, 0.73333f);
    EXPECT_EQ(c.blue, 1.0f);
    EXPECT_EQ(c.alpha, 1.0f);
  }
  EXPECT_EQ(penWidth, 1.0f);
}

TEST_F(DrawTest, CoordinatesStayDoubleUntilTheFinalRounding) {
  // 2^-14 of a pixel to the right: 1026 + 2^-14 is a tie between two floats, while 1023 + 2^-14
  // and 510 + 2^-14 are floats. Rounding to float before the offsets gives 1023 and 510.
  setLayer(1026, 50);
  // The pan is in units of 1/65536 pixel, so 4 is 2^-14.
  transform.panX = 4;
  draw();
  const float sub = 0x1p-14f;
  // Floats between 1024 and 2048 are 2^-13 apart, so 1026 + 2^-14 lies halfway and rounds to the
  // even neighbour, 1026. The path therefore loses the fraction on the right while the marks,
  // already 3 pixels lower, keep it.
  const std::vector<std::array<float, 2>> path = {
      {sub, 0}, {1026.0f, 0}, {1026.0f, 50}, {sub, 50}, {sub, 0}};
  EXPECT_EQ(pathPoints, path);
  ASSERT_EQ(fills.size(), 8u);
  const float nearLeft = -3.0f + sub;
  const float nearRight = 1023.0f + sub;
  // The midpoint of 2^-14 and 1026 + 2^-14 is 513 + 2^-14; taking off 3 gives this value.
  const float middle = 510.0f + sub;
  expectRect(fills[0], nearLeft, -3, "top-left");
  expectRect(fills[1], nearRight, -3, "top-right");
  expectRect(fills[2], nearRight, 47, "bottom-right");
  expectRect(fills[3], nearLeft, 47, "bottom-left");
  expectRect(fills[4], middle, -3, "top edge");
  expectRect(fills[5], nearRight, 22, "right edge");
  expectRect(fills[6], middle, 47, "bottom edge");
  expectRect(fills[7], nearLeft, 22, "left edge");
}

TEST_F(DrawTest, EdgeMarksSitAtExactMidpointsOfTheMappedCorners) {
  // At one window pixel per layer pixel, 101 wide: the mark half a pixel right of TopMiddle.
  setLayer(101, 51);
  draw();
  ASSERT_EQ(fills.size(), 8u);
  // The midpoint of 0 and 101 is 50.5, less 3 is 47.5. The handle geometry works in whole pixels
  // and puts TopMiddle at 50, as checked below, so the mark must not be derived from it.
  expectRect(fills[4], 47.5f, -3, "top edge");
  expectRect(fills[5], 98.0f, 22.5f, "right edge");
  EXPECT_EQ(handlePosition(computeCropRect(&in, params), CropHandle::TopMiddle).h, 50);

  // Zoomed out and panned, the marks follow the view.
  clearLog();
  transform.zoom = 0.5;
  transform.panX = 10 * 65536;
  transform.panY = 20 * 65536;
  draw();
  ASSERT_EQ(fills.size(), 8u);
  // The mapped corners are (10, 20) and (60.5, 45.5). The top mark is at (10 + 60.5) / 2 - 3 =
  // 32.25.
  expectRect(fills[0], 7, 17, "top-left");
  expectRect(fills[2], 57.5f, 42.5f, "bottom-right");
  expectRect(fills[4], 32.25f, 17, "top edge");
}

TEST_F(DrawTest, CrossedEdgesAreDrawnAsTheyAre) {
  setLayer(100, 100);
  // Left is at 60 and right at 100 - 60 = 40; top is at 70 and bottom at 100 - 50 = 50. The
  // corners keep their order from top-left to bottom-left, with no swapping or clamping.
  setCrop(pct(60), pct(70), pct(60), pct(50));
  draw();
  const std::vector<std::array<float, 2>> path = {{60, 70}, {40, 70}, {40, 50}, {60, 50}, {60, 70}};
  EXPECT_EQ(pathPoints, path);
}

TEST_F(DrawTest, AlwaysFivePathCallsOneStrokeAndEightFills) {
  struct Case {
    const char* name;
    int32_t width, height;
    Fixed left, top, right, bottom;
  };
  // Degenerate rectangles must not shorten the drawing. In "no area" both vertical edges lie at
  // 400; in "crossed" left is 700 and right 300; in the zero-size layer all corners coincide.
  const Case cases[] = {
      {"no crop", 1000, 500, 0, 0, 0, 0},
      {"no area", 1000, 500, pct(40), pct(10), pct(60), pct(10)},
      {"crossed", 1000, 500, pct(70), pct(80), pct(70), pct(80)},
      {"zero-size layer", 0, 0, pct(10), pct(10), pct(10), pct(10)},
  };
  for (const Case& c : cases) {
    clearLog();
    setLayer(c.width, c.height);
    setCrop(c.left, c.top, c.right, c.bottom);
    draw();
    EXPECT_EQ(count("moveTo") + count("lineTo"), 5) << c.name;
    EXPECT_EQ(count("strokePath"), 1) << c.name;
    EXPECT_EQ(count("fillRect"), 8) << c.name;
  }
}

TEST_F(DrawTest, LooksAtNeitherTheViewNorTheDontDrawFlag) {
  // Its callers decide; the function itself always draws.
  view.windowType = kWindowTypeLayer;
  event.eventInFlags = kEventInFlagDontDraw;
  draw();
  EXPECT_EQ(count("strokePath"), 1);
}

TEST_F(DrawTest, MissingSuiteDrawsNothingAndGivesTheOthersBackInReverse) {
  // The releases are listed in reverse order of acquisition, with the missing suites left out.
  struct Case {
    std::set<std::string> missing;
    Calls releases;
  };
  const Case cases[] = {
      {{kDraw}, {"release " + kPath, "release " + kSurface, "release " + kSupplier}},
      {{kSupplier}, {"release " + kPath, "release " + kSurface, "release " + kDraw}},
      {{kSurface}, {"release " + kPath, "release " + kSupplier, "release " + kDraw}},
      {{kPath}, {"release " + kSurface, "release " + kSupplier, "release " + kDraw}},
      {{kDraw, kPath}, {"release " + kSurface, "release " + kSupplier}},
      {{kDraw, kSupplier, kSurface, kPath}, {}},
  };
  for (const Case& c : cases) {
    clearLog();
    // The flag set by one case would otherwise satisfy the check in the next.
    out.outFlags = 0;
    missingSuites = c.missing;
    draw();
    // Serves only as a label; with several missing suites it is the first in the set's sort order.
    const std::string name = *c.missing.begin();
    // All four are asked for, whichever is missing.
    EXPECT_EQ(callsStartingWith("acquire "), (Calls{"acquire " + kDraw, "acquire " + kSupplier,
                                                    "acquire " + kSurface, "acquire " + kPath}))
        << name;
    EXPECT_EQ(callsStartingWith("release "), c.releases) << name;
    // Builds a list with one copy of the text per missing suite, so two missing suites must give
    // two messages.
    EXPECT_EQ(messages, Calls(c.missing.size(), "Not able to acquire QVFX Suite.")) << name;
    EXPECT_NE(out.outFlags & kOutFlagShowErrorMessage, 0) << name;
    EXPECT_EQ(count("getSupplier") + count("pushState") + count("fillRect") + count("moveTo"), 0)
        << name;
    // The suites are checked before any corner is mapped.
    EXPECT_EQ(count("layerToView"), 0) << name;
  }
}

// A host that does not yield a drawing object: the drawing ends there, nothing is handed a null
// object, and the pushed state and any object made are given back (the harness's TearDown checks
// the balance).
TEST_F(DrawTest, WithheldObjectEndsTheDrawingAndGivesBackWhatWasObtained) {
  struct Case {
    const char* withheld;
    Calls drawing;  // the drawing suites' calls between getSupplier and the suite releases
  };
  // Nothing is popped in the first two cases because the state is pushed only after the surface is
  // there. The pen and the path are both requested before either is checked, so a withheld pen
  // still leads to createPath, and that path must be released.
  const Case cases[] = {
      {"getSupplier", {"getSupplier"}},
      {"getSurface", {"getSupplier", "getSurface"}},
      {"createPen",
       {"getSupplier", "getSurface", "pushState", "createPen", "createPath", "releaseObject path",
        "popState"}},
      {"createPath",
       {"getSupplier", "getSurface", "pushState", "createPen", "createPath", "releaseObject pen",
        "popState"}},
  };
  for (const Case& c : cases) {
    clearLog();
    withheldObjects = {c.withheld};
    draw();
    Calls drawing;
    for (const std::string& call : drawingCalls()) {
      // The space in the prefix matters: "releaseObject path" does not start with "release " and
      // so stays in the list.
      if (call.rfind("acquire ", 0) != 0 && call.rfind("release ", 0) != 0) drawing.push_back(call);
    }
    EXPECT_EQ(drawing, c.drawing) << c.withheld;
    // Whatever object is withheld, all four suites were obtained and must be released.
    EXPECT_EQ(callsStartingWith("release ").size(), 4u) << c.withheld;
    EXPECT_EQ(count("layerToView"), 0) << c.withheld;
    EXPECT_EQ(statesPushed, 0) << c.withheld;
    EXPECT_EQ(objectsHeld, 0) << c.withheld;
    EXPECT_EQ(badCallbackArguments, 0) << c.withheld;
  }
  withheldObjects.clear();
}

}  // namespace
}  // namespace crop
