/*
 * Checks the geometry behind the crop overlay: turning stored crop percentages into a pixel
 * rectangle, placing handles on it, passing points between layer and window, and finding the
 * handle under the mouse. Fixed values are 16.16, so 65536 stands for one pixel or one percent.
 * The fixture tests set a layer, a crop or a view transform, call the function with the fixture's
 * in and event, and compare the results; the mapping tests also compare the log of callbacks. The
 * hit tests chain the pieces: computeCropRect supplies the rectangle and hitTestHandles maps its
 * handles through layerToWindowPoint.
 */
#include "crop_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "overlay_harness.h"

// Beside the window system's rectangle, which CropRect is, so that the tests' checks find them.
bool operator==(const WindowRect& a, const WindowRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// GoogleTest prints both rectangles through this operator when a comparison fails; without it the
// message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const WindowRect& r) {
  return os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace crop {
namespace {

using test::OverlayTest;
using test::pct;

using GeometryTest = OverlayTest;

// Each inset is cut to whole pixels first, and the right and bottom insets are then subtracted
// from the size, so the cut moves those edges outward. With 29 percent on the right of 100 pixels
// the inset becomes 28 and the edge 100 - 28 = 72, not 71.
TEST_F(GeometryTest, CropRectTruncatesInsetsInTheStatedOrder) {
  struct Case {
    const char* name;
    int32_t width, height;
    Fixed left, top, right, bottom;
    CropRect expected;
  };
  // 1641677 is 25.05 percent, which is 250.5 of 1000 and 125.25 of 500, cut to 250 and 125.
  // Crossed insets are neither swapped nor clamped: 60 percent from both sides gives left 60 and
  // right 40.
  const Case cases[] = {
      {"no crop", 1000, 500, 0, 0, 0, 0, {0, 0, 1000, 500}},
      // 29 / 100 * 100 lands just below 29 in double precision.
      {"left 29 of 100", 100, 100, 1900544, 0, 0, 0, {28, 0, 100, 100}},
      {"right 29 of 100", 100, 100, 0, 0, 1900544, 0, {0, 0, 72, 100}},
      {"top and bottom 29 of 100", 100, 100, 0, 1900544, 0, 1900544, {0, 28, 100, 72}},
      {"fraction truncated", 1000, 500, 1641677, 1641677, 0, 0, {250, 125, 1000, 500}},
      {"crossed edges", 100, 100, pct(60), pct(70), pct(60), pct(50), {60, 70, 40, 50}},
      {"no area", 1000, 500, pct(50), 0, pct(50), 0, {500, 0, 500, 500}},
      {"zero-size layer", 0, 0, pct(50), pct(50), pct(50), pct(50), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    setLayer(c.width, c.height);
    setCrop(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(computeCropRect(&in, params), c.expected) << c.name;
  }
}

TEST(HandlePosition, CornersAndTruncatedMidpoints) {
  const CropRect rect{0, 0, 101, 51};
  // Listed by CropHandle value: the corners, then the middles of the sides. The odd sizes show the
  // cut, as 101 / 2 gives 50 and 51 / 2 gives 25.
  const IntPoint expected[kCropHandleCount] = {{0, 0},  {101, 0},  {0, 51}, {101, 51},
                                               {0, 25}, {101, 25}, {50, 0}, {50, 51}};
  for (int32_t i = 0; i < kCropHandleCount; ++i) {
    const IntPoint p = handlePosition(rect, static_cast<CropHandle>(i));
    EXPECT_EQ(p.h, expected[i].h) << "handle " << i;
    EXPECT_EQ(p.v, expected[i].v) << "handle " << i;
  }
  // Toward zero, not toward minus infinity.
  EXPECT_EQ(handlePosition(CropRect{-2, -5, -1, 2}, CropHandle::TopMiddle).h, -1);
  // Top and bottom sum to -3, and half of that cut toward zero is -1, where a floor would give -2.
  EXPECT_EQ(handlePosition(CropRect{-2, -5, -1, 2}, CropHandle::LeftMiddle).v, -1);
  // Crossed edges are taken as they are.
  EXPECT_EQ(handlePosition(CropRect{60, 0, 40, 10}, CropHandle::TopLeft).h, 60);
  EXPECT_EQ(handlePosition(CropRect{60, 0, 40, 10}, CropHandle::TopRight).h, 40);
}

TEST_F(GeometryTest, LayerToWindowKeepsSubPixelInBufferAndFloorsDestination) {
  transform.zoom = 0.5;
  transform.layerOffsetX = 2 * 65536;
  transform.panY = -10 * 65536;
  IntPoint point{3, 5};
  FixedPoint buffer{};
  layerToWindowPoint(&in, &event, &point, &point, &buffer);  // in place
  EXPECT_EQ(buffer.x, 163840);                               // (3 + 2) * 0.5 = 2.5
  EXPECT_EQ(buffer.y, -491520);                              // 5 * 0.5 - 10 = -7.5
  EXPECT_EQ(point.h, 2);
  // -7.5 goes down to -8; dropping the fraction toward zero would give -7.
  EXPECT_EQ(point.v, -8);
  EXPECT_EQ(calls, (std::vector<std::string>{"layerToView", "viewToWindow"}));
}

// The way back undoes the steps in reverse: the pan comes off before the division by the zoom, and
// the callbacks run window to view, then view to layer.
TEST_F(GeometryTest, WindowToLayerKeepsSubPixelInBufferAndFloorsDestination) {
  transform.zoom = 2.0;
  transform.panX = 4 * 65536;
  const IntPoint source{3, 3};
  IntPoint destination{};
  FixedPoint buffer{};
  windowToLayerPoint(&in, &event, &source, &destination, &buffer);
  EXPECT_EQ(buffer.x, -32768);  // (3 - 4) / 2 = -0.5
  EXPECT_EQ(buffer.y, 98304);   // 1.5
  EXPECT_EQ(destination.h, -1);
  EXPECT_EQ(destination.v, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"windowToView", "viewToLayer"}));
}

TEST_F(GeometryTest, CornersMapAllToViewBeforeAnyToWindowAndStayFixed) {
  transform.zoom = 0.5;
  // Three raw units, or 3 / 65536 of a pixel, which would be lost if a corner were rounded to
  // whole pixels on the way.
  transform.panX = 3;
  const CropRect rect{1, 2, 5, 7};
  const std::array<FixedPoint, 4> corners = mapCropCorners(&in, &event, rect);
  // The corners go round the rectangle from the top left, so the third is the bottom right, unlike
  // in the handle order. For x = 5 the result is 5 * 0.5 = 2.5, or 163840, plus the pan of 3.
  const FixedPoint expected[4] = {
      {32768 + 3, 65536}, {163840 + 3, 65536}, {163840 + 3, 229376}, {32768 + 3, 229376}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].x, expected[i].x) << "corner " << i;
    EXPECT_EQ(corners[i].y, expected[i].y) << "corner " << i;
  }
  // Mapping each corner through both steps in turn would give the same points but fail here, since
  // the order of the callbacks is part of the check.
  EXPECT_EQ(calls, (std::vector<std::string>{"layerToView", "layerToView", "layerToView",
                                             "layerToView", "viewToWindow", "viewToWindow",
                                             "viewToWindow", "viewToWindow"}));
}

TEST_F(GeometryTest, HandleReachIsBelowSixteenWindowPixels) {
  // TopLeft at layer (100, 100); every other handle is far away.
  setLayer(1000, 1000);
  setCrop(pct(10), pct(10), pct(10), pct(10));
  struct Offset {
    int32_t dh, dv;  // mouse minus handle, window pixels
    bool reaches;
  };
  // The distance is |dh| + |dv|, and 16 is already out of reach. (7, 8) sums to 15 and hits; (8,
  // 8) sums to 16 and misses, though it is only about 11 pixels away in a straight line.
  const Offset offsets[] = {
      {0, 0, true},    {15, 0, true}, {16, 0, false}, {0, -15, true}, {0, 16, false},
      {-8, -7, true},  // the handle 8 right of and 7 below the mouse
      {-8, -8, false}, {7, 8, true},  {8, 8, false},  {-15, 0, true}, {-16, 0, false},
  };
  // The second view puts the handle at 100 * 0.5 + 37 = 87 and 100 * 0.5 - 11 = 39. The same
  // offsets must hold there, because the reach is counted in window pixels and does not scale with
  // the zoom.
  test::ViewTransform views[2];
  views[1].zoom = 0.5;
  views[1].panX = 37 * 65536;
  views[1].panY = -11 * 65536;
  for (const test::ViewTransform& v : views) {
    transform = v;
    const FixedPoint handle = layerToWindowFixed(FixedPoint{100 * 65536, 100 * 65536});
    for (const Offset& o : offsets) {
      const IntPoint mouse{(handle.x >> 16) + o.dh, (handle.y >> 16) + o.dv};
      const std::optional<CropHandle> hit =
          hitTestHandles(&in, computeCropRect(&in, params), layerToWindowPoint, &event, mouse);
      EXPECT_EQ(hit.has_value(), o.reaches)
          << "zoom " << v.zoom << " offset " << o.dh << "," << o.dv;
      if (hit) {
        EXPECT_EQ(*hit, CropHandle::TopLeft);
      }
    }
  }
}

// The handle at -0.5 is floored to -1 before the distance is taken. From (7, 7) that makes 8 + 8 =
// 16, a miss, and from (6, 7) it makes 7 + 8 = 15, a hit; rounding to 0 would let both hit.
TEST_F(GeometryTest, MinusHalfWindowPixelCountsAsMinusOne) {
  setLayer(1000, 1000);
  transform.panX = -32768;
  transform.panY = -32768;
  const CropRect rect = computeCropRect(&in, params);  // TopLeft maps to (-0.5, -0.5)
  EXPECT_FALSE(hitTestHandles(&in, rect, layerToWindowPoint, &event, IntPoint{7, 7}));
  EXPECT_EQ(hitTestHandles(&in, rect, layerToWindowPoint, &event, IntPoint{6, 7}),
            CropHandle::TopLeft);
}

TEST_F(GeometryTest, LowestHandleIndexWinsAndMappingStopsAtTheHit) {
  // A narrow rectangle: left 495, right 505, TopMiddle at 500.
  setCrop(pct(49.5), 0, pct(49.5), 0);
  const CropRect rect = computeCropRect(&in, params);
  struct Case {
    IntPoint mouse;
    std::optional<CropHandle> expected;
    int64_t mappedHandles;
  };
  const Case cases[] = {
      {{500, 0}, CropHandle::TopLeft, 1},   // TopMiddle is nearer, TopLeft comes first
      {{512, 0}, CropHandle::TopRight, 2},  // out of TopLeft's reach
      {{500, 500}, CropHandle::BottomLeft, 3}, {{500, 250}, CropHandle::LeftMiddle, 5},
      {{700, 250}, std::nullopt, 8},
  };
  for (const Case& c : cases) {
    // The counts below are per case, so the log of the previous search must go first.
    clearLog();
    EXPECT_EQ(hitTestHandles(&in, rect, layerToWindowPoint, &event, c.mouse), c.expected);
    // Each handle tried costs one call of either callback, so the count is the index of the hit
    // plus one: LeftMiddle has index 4 and takes 5. A miss tries all 8.
    EXPECT_EQ(count("layerToView"), c.mappedHandles);
    EXPECT_EQ(count("viewToWindow"), c.mappedHandles);
  }
}

TEST_F(GeometryTest, HitTestWritesNothingIntoTheEvent) {
  // Arbitrary marks that the search must leave in place; writing drag slots, cursor and out flags
  // is left to its callers.
  event.info.continuation[0] = 77;
  event.info.setCursor = 55;
  event.eventOutFlags = 9;
  EXPECT_EQ(
      hitTestHandles(&in, computeCropRect(&in, params), layerToWindowPoint, &event, IntPoint{0, 0}),
      CropHandle::TopLeft);
  EXPECT_EQ(event.info.continuation[0], 77);
  EXPECT_EQ(event.info.setCursor, 55);
  EXPECT_EQ(event.eventOutFlags, 9);
}

}  // namespace
}  // namespace crop
