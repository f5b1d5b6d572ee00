/*
 * Draws on a small canvas and compares the result pixel by pixel with a copy taken before or with
 * a blank canvas of the same size, so a stray pixel fails as surely as a missing one. The geometry
 * tests reduce a drawing to the set of coordinates that changed. The toggle tests start from a
 * patterned picture and switch the mode before they draw, since a new canvas paints. Refusals show
 * in two ways: a drawing call returns false, a bad size throws.
 */
#include "canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "host_error.h"

namespace fxhost {
namespace {

using PixelSet = std::set<std::pair<int32_t, int32_t>>;

constexpr Rgba kBlue{51, 187, 255, 255};

// A picture where every pixel differs from its neighbours, so a misplaced touch shows.
Canvas patterned(int32_t width, int32_t height) {
  Canvas canvas(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The casts wrap red past 255 (x = 7, y = 0 gives 259, stored as 3). Alpha stays between 128
      // and 227 and varies too, so a toggle that disturbed it would show.
      canvas.setPixel(x, y,
                      {static_cast<uint8_t>(x * 37 + y), static_cast<uint8_t>(y * 11 + 3),
                       static_cast<uint8_t>(x ^ y), static_cast<uint8_t>(128 + x % 100)});
    }
  }
  return canvas;
}

// Both canvases must have the same size, as the loops take their bounds from `before` alone.
PixelSet changedPixels(const Canvas& before, const Canvas& after) {
  PixelSet changed;
  for (int32_t y = 0; y < before.height(); ++y) {
    for (int32_t x = 0; x < before.width(); ++x) {
      if (!(before.pixel(x, y) == after.pixel(x, y))) changed.insert({x, y});
    }
  }
  return changed;
}

// What the overlay draws: an outline through four corners and six-pixel marks on them.
void drawOutlineWithMarks(Canvas& canvas, std::vector<CanvasPoint> corners) {
  std::vector<CanvasPoint> figure = corners;
  // Repeating the first corner closes the outline. `corners` must not be empty, or front() is
  // undefined.
  figure.push_back(corners.front());
  EXPECT_TRUE(canvas.strokePolylines({figure}, kBlue));
  for (const CanvasPoint& c : corners) {
    EXPECT_TRUE(canvas.fillRect(c.x - 3.0f, c.y - 3.0f, 6.0f, 6.0f, kBlue));
  }
}

// Inverting is its own undo, so this holds even where marks and outline overlap and a pixel is
// touched several times within one drawing.
TEST(CanvasTest, TogglingTheSameDrawingTwiceRestoresThePicture) {
  const std::vector<std::vector<CanvasPoint>> corners = {
      {{10, 10}, {50, 10}, {50, 30}, {10, 30}},
      {{0.25f, 39.75f}, {63.9f, 0.1f}, {-20, 5}, {3.5f, 70}},  // crossing, leaving the canvas
      {{30, 20}, {30, 20}, {30, 20}, {30, 20}},                // collapsed to a point
  };
  for (const auto& shape : corners) {
    Canvas canvas = patterned(64, 40);
    canvas.setMode(CanvasMode::Toggle);
    const Canvas before = canvas;
    drawOutlineWithMarks(canvas, shape);
    // Guards against a drawing that does nothing, which would pass the check below. For the
    // collapsed shape the four equal marks cancel out, and the one pixel of the outline, (30, 20),
    // is what still differs.
    EXPECT_FALSE(canvas == before);
    drawOutlineWithMarks(canvas, shape);
    EXPECT_TRUE(canvas == before);
  }
}

TEST(CanvasTest, ToggleFlipsTheColourBitsAndKeepsAlpha) {
  Canvas canvas = patterned(4, 4);
  canvas.setMode(CanvasMode::Toggle);
  const Rgba before = canvas.pixel(2, 1);
  canvas.touch(2, 1, kBlue);
  const Rgba after = canvas.pixel(2, 1);
  EXPECT_EQ(after.r, before.r ^ 0xFF);
  EXPECT_EQ(after.g, before.g ^ 0xFF);
  EXPECT_EQ(after.b, before.b ^ 0xFF);
  EXPECT_EQ(after.a, before.a);
}

// A closed outline toggles each of its pixels once: the start vertex, shared by the first and
// the last segment, must not be toggled back.
TEST(CanvasTest, AStrokeTouchesEachPixelOnce) {
  Canvas canvas = patterned(20, 20);
  canvas.setMode(CanvasMode::Toggle);
  const Canvas before = canvas;
  ASSERT_TRUE(canvas.strokePolylines(
      {{{2, 2}, {12, 2}, {12, 8}, {2, 8}, {2, 2}}, {{7, 0}, {7, 15}}},  // crosses the outline twice
      kBlue));
  const PixelSet changed = changedPixels(before, canvas);
  EXPECT_EQ(changed.count({2, 2}), 1u);
  EXPECT_EQ(changed.count({12, 8}), 1u);
  EXPECT_EQ(changed.count({7, 2}), 1u);
  EXPECT_EQ(changed.count({7, 8}), 1u);
  EXPECT_EQ(changed.size(), 2u * 10 + 2u * 6 + 16 - 2);
}

// An end belongs to the pixel its coordinates round down to, so 4.9 lies in pixel 4. The pixels of
// a line that fall off the canvas are dropped and the rest are drawn.
TEST(CanvasTest, LinesRunThroughThePixelsHoldingTheirEnds) {
  struct Case {
    const char* name;
    CanvasPoint a, b;
    PixelSet expected;
  };
  const Case cases[] = {
      {"horizontal", {0.2f, 5.7f}, {4.9f, 5.1f}, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}},
      {"vertical up", {3, 4}, {3.99f, 1}, {{3, 4}, {3, 3}, {3, 2}, {3, 1}}},
      {"diagonal", {0, 0}, {3.5f, 3.5f}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"point", {2.5f, 2.5f}, {2.9f, 2.1f}, {{2, 2}}},
      {"negative fraction", {-0.5f, 1}, {1, 1}, {{0, 1}, {1, 1}}},  // -0.5 lies in pixel -1
  };
  for (const Case& c : cases) {
    Canvas canvas(8, 8);
    ASSERT_TRUE(canvas.strokePolylines({{c.a, c.b}}, kBlue)) << c.name;
    EXPECT_EQ(changedPixels(Canvas(8, 8), canvas), c.expected) << c.name;
  }
}

// Every line is one pixel wide and unbroken: one pixel per step along its longer axis, each next
// to the one before.
TEST(CanvasTest, LinePixelsAreEightConnectedAndOnePerStep) {
  const std::pair<int64_t, int64_t> ends[][2] = {
      {{0, 0}, {7, 3}}, {{7, 3}, {0, 0}}, {{0, 0}, {2, 9}}, {{5, -4}, {-6, 2}}, {{0, 0}, {0, 0}}};
  for (const auto& end : ends) {
    const auto pixels =
        Canvas::linePixels(end[0].first, end[0].second, end[1].first, end[1].second);
    // From (5, -4) to (-6, 2) the longer axis spans 11, so 12 pixels are expected; equal ends give
    // 0 steps and one pixel.
    const int64_t steps = std::max(std::llabs(end[1].first - end[0].first),
                                   std::llabs(end[1].second - end[0].second));
    ASSERT_EQ(static_cast<int64_t>(pixels.size()), steps + 1);
    EXPECT_EQ(pixels.front(), end[0]);
    EXPECT_EQ(pixels.back(), end[1]);
    for (size_t i = 1; i < pixels.size(); ++i) {
      EXPECT_LE(std::llabs(pixels[i].first - pixels[i - 1].first), 1);
      EXPECT_LE(std::llabs(pixels[i].second - pixels[i - 1].second), 1);
    }
  }
}

// A pixel x is covered when left <= x + 0.5 < left + width. From 0.6 with width 1 the span ends at
// 1.6 and holds the centre 1.5, so pixel 1 is filled and pixel 0 is not.
TEST(CanvasTest, FillRectCoversThePixelsWhoseCentresLieInside) {
  struct Case {
    const char* name;
    float left, top, width, height;
    PixelSet expected;
  };
  // x1 and y1 are exclusive: block(7, 7, 13, 13) is 6 x 6 pixels.
  auto block = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    PixelSet set;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) set.insert({x, y});
    return set;
  };
  const Case cases[] = {
      {"mark on a whole pixel", 7, 7, 6, 6, block(7, 7, 13, 13)},
      {"mark on a half pixel", 4.5f, 4.5f, 6, 6, block(4, 4, 10, 10)},  // centres 4.5..9.5
      {"edges on centres", 0.5f, 0.5f, 2, 2, block(0, 0, 2, 2)},        // right edge excluded
      {"just past a centre", 0.6f, 0, 1, 1, block(1, 0, 2, 1)},
      {"clipped at the canvas", -3, 14, 6, 6, block(0, 14, 3, 16)},
      {"zero width", 3, 3, 0, 5, {}},
      {"negative height", 3, 3, 2, -2, {}},
      {"far outside", 1e30f, -1e30f, 1e30f, 1e30f, {}},
  };
  for (const Case& c : cases) {
    Canvas canvas(16, 16);
    // True means the coordinates could be drawn, not that a pixel changed: empty rectangles and
    // those far outside return it too.
    ASSERT_TRUE(canvas.fillRect(c.left, c.top, c.width, c.height, kBlue)) << c.name;
    EXPECT_EQ(changedPixels(Canvas(16, 16), canvas), c.expected) << c.name;
  }
}

TEST(CanvasTest, RefusesCoordinatesItCannotDraw) {
  Canvas canvas(8, 8);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(canvas.fillRect(nan, 0, 2, 2, kBlue));
  EXPECT_FALSE(canvas.fillRect(0, 0, std::numeric_limits<float>::infinity(), 2, kBlue));
  // The segments that can be drawn still are.
  EXPECT_FALSE(canvas.strokePolylines({{{0, 0}, {0, 3}, {nan, 1}, {5e7f, 1}}}, kBlue));
  // Only the first segment has two usable ends, as the other two share the NaN point. The false
  // result does not undo what was drawn.
  EXPECT_EQ(changedPixels(Canvas(8, 8), canvas), (PixelSet{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
}

TEST(CanvasTest, PaintSetsOpaqueColoursAndBlendsTranslucentOnes) {
  Canvas canvas(2, 1);
  canvas.setPixel(1, 0, {0, 0, 0, 255});
  canvas.touch(0, 0, kBlue);
  EXPECT_EQ(canvas.pixel(0, 0), kBlue);
  canvas.touch(1, 0, {255, 255, 255, 128});
  // White at alpha 128 over black gives 255 x 128 / 255 = 128 in each colour, and the pixel stays
  // opaque.
  EXPECT_EQ(canvas.pixel(1, 0), (Rgba{128, 128, 128, 255}));
  canvas.touch(5, 0, kBlue);  // outside: nothing, no fault
}

TEST(CanvasTest, DrawColourBecomesEightBits) {
  // 0.2 x 255 is 51 and 0.73333 x 255 rounds to 187. In the next check values outside 0 to 1 are
  // clamped, NaN becomes 0, and 127.5 rounds up to 128.
  EXPECT_EQ(rgbaFromDrawColor({0.2f, 0.73333f, 1.0f, 1.0f}), kBlue);
  EXPECT_EQ(rgbaFromDrawColor({-1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f}),
            (Rgba{0, 255, 0, 128}));
}

// Zero and negative sides are refused, and so is a width of 40000, even at a height of one pixel.
TEST(CanvasTest, RefusesSizesOutsideItsRange) {
  for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {40000, 1}}) {
    EXPECT_THROW(Canvas(w, h), HostError) << w << "x" << h;
  }
}

}  // namespace
}  // namespace fxhost
