/*
 * Pins the arithmetic that turns a host's crop percentages into pixel edges, feather widths and a
 * zoom placement, and that lets a single field's buffer be addressed as a whole frame. Frame size,
 * downsampling, pixel aspect, field and buffer size go into computeRenderGeometry, whose result
 * feeds computeFeather and whose edges feed computeZoomPlacement. The field tests cover the
 * matching rewrite of row stride, height and start address. Most expectations are exact float
 * comparisons, so even a change in the order or precision of a calculation can fail them.
 */
#include "crop_edges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_host.h"

namespace crop::test {
namespace {

// Zeroes everything else, so by default there is no field rendering and no source origin; the
// ratios must be set because a zeroed one would be 0/0. Tests override only what they examine.
HostInput frameInput(int32_t width, int32_t height) {
  HostInput in{};
  in.width = width;
  in.height = height;
  in.downsampleX = {1, 1};
  in.downsampleY = {1, 1};
  in.pixelAspect = {1, 1};
  return in;
}

// Arguments run left, top, right, bottom, each a percentage measured inward from its own side.
CropPercentages crop(double left, double top, double right, double bottom) {
  return {percent(left), percent(top), percent(right), percent(bottom)};
}

// Values below 0 and above 100 percent pass through unclamped: -25 gives -0.25 and 250 gives 2.5.
TEST(CropFractions, FixedPercentBecomesAFractionOfOne) {
  const struct {
    Fixed value;
    float fraction;
  } cases[] = {{0, 0.0f},
               {percent(10), 0.1f},
               {percent(50), 0.5f},
               {percent(100), 1.0f},
               {percent(-25), -0.25f},
               {percent(250), 2.5f}};
  for (const auto& c : cases) EXPECT_EQ(fixedPercentToFraction(c.value), c.fraction) << c.value;
}

TEST(CropFractions, EmptyWhenOppositeSidesReachTheWholeLayer) {
  const struct {
    CropFractions fractions;
    bool empty;
  } cases[] = {
      {{0.5f, 0.0f, 0.5f, 0.0f}, true},
      {{0.0f, 0.6f, 0.0f, 0.4f}, true},
      {{0.7f, 0.0f, 0.7f, 0.0f}, true},
      {{0.5f, 0.5f, 0.4999f, 0.4999f}, false},
      {{fixedPercentToFraction(percent(50) - 1), 0.0f, 0.5f, 0.0f}, false},
      {{0.0f, 0.0f, 0.0f, 0.0f}, false},
  };
  for (const auto& c : cases) {
    const CropFractions& f = c.fractions;
    EXPECT_EQ(isEmptyCrop(f), c.empty)
        << f.left << " " << f.top << " " << f.right << " " << f.bottom;
  }
}

// Right and bottom are measured from the far side: left is 0.1 * 1920 = 192, right is (1 - 0.2) *
// 1920 = 1536 and bottom is (1 - 0.5) * 1080 = 540. At full resolution with square pixels the
// feather stays 4 on both axes.
TEST(RenderGeometry, WorkedExampleEdgesAndFeather) {
  const RenderGeometry g =
      computeRenderGeometry(frameInput(1920, 1080), crop(10, 0, 20, 50), 1920, 1080);
  EXPECT_EQ(g.scaledWidth, 1920);
  EXPECT_EQ(g.scaledHeight, 1080);
  EXPECT_EQ(g.originX, 0);
  EXPECT_EQ(g.originY, 0);
  EXPECT_EQ(g.edges.left, 192.0f);
  EXPECT_EQ(g.edges.top, 0.0f);
  EXPECT_EQ(g.edges.right, 1536.0f);
  EXPECT_EQ(g.edges.bottom, 540.0f);
  const FeatherWidths feather = computeFeather(4, g);
  EXPECT_EQ(feather.x, 4.0f);
  EXPECT_EQ(feather.y, 4.0f);
}

// The crop is 1536 - 192 = 1344 wide and 540 high, so filling the frame takes scales of 1920 /
// 1344 = 1.4285714 and 1080 / 540 = 2. The source corner is a fraction of the picture: 192 / 1920
// = 0.1.
TEST(RenderGeometry, WorkedExampleZoomPlacement) {
  const RenderGeometry g =
      computeRenderGeometry(frameInput(1920, 1080), crop(10, 0, 20, 50), 1920, 1080);
  const ZoomPlacement p = computeZoomPlacement(g.edges, 1920, 1080, 1920, 1080);
  EXPECT_EQ(p.dstOrigin.x, 0.0f);
  EXPECT_EQ(p.dstOrigin.y, 1.0f);
  EXPECT_EQ(p.srcOrigin.x, 0.1f);
  EXPECT_EQ(p.srcOrigin.y, 1.0f);
  EXPECT_FLOAT_EQ(p.scale.x, 1.4285714f);
  EXPECT_EQ(p.scale.y, 2.0f);
}

// The top edge is at row 10 of 100, which counted from the bottom is 1 - 0.1 = 0.9. The crop spans
// 100 of 200 columns and 50 of 100 rows, hence 2 on both axes.
TEST(RenderGeometry, ZoomSourceCornerIsMeasuredFromTheBottom) {
  const RenderGeometry g =
      computeRenderGeometry(frameInput(200, 100), crop(25, 10, 25, 40), 200, 100);
  const ZoomPlacement p = computeZoomPlacement(g.edges, 200, 100, 200, 100);
  EXPECT_EQ(p.srcOrigin.x, 0.25f);
  EXPECT_FLOAT_EQ(p.srcOrigin.y, 0.9f);
  EXPECT_EQ(p.scale.x, 2.0f);
  EXPECT_EQ(p.scale.y, 2.0f);
}

// Adding 0.5 and truncating takes 1919.5 to 1920. A product too large for int32_t saturates and
// NaN gives 0; converting either directly to an integer would be undefined.
TEST(RenderGeometry, ScaledSizeRoundsHalvesUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    int32_t size;
    float scale;
    int32_t expected;
  } cases[] = {
      {3839, 0.5f, 1920},  // 1919.5
      {3837, 0.5f, 1919},  // 1918.5
      {1920, 0.5f, 960},
      {1080, 1.0f, 1080},
      {1080, 2.0f, 2160},
      {-3, 0.5f, -1},  // -1.5 + 0.5 truncates toward zero
      {2000000000, 2.0f, std::numeric_limits<int32_t>::max()},
      {1920, nan, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scaledSize(c.size, c.scale), c.expected) << c.size;
}

// 3839 / 2 = 1919.5 has to become 1920 to match the buffer; rounding down would put the right edge
// of an uncropped layer one column short.
TEST(RenderGeometry, HalfPixelOfScaledWidthRoundsUp) {
  HostInput in = frameInput(3839, 2160);
  in.downsampleX = {1, 2};
  in.downsampleY = {1, 2};
  const RenderGeometry g = computeRenderGeometry(in, crop(0, 0, 0, 0), 1920, 1080);
  EXPECT_EQ(g.scaledWidth, 1920);
  EXPECT_EQ(g.edges.right, 1920.0f);
}

// Edges are fractions of the scaled size, such as 0.8 * 960 = 768, and a feather of 10 shrinks
// with it to 5.
TEST(RenderGeometry, DownsampleScalesEdgesAndFeather) {
  HostInput in = frameInput(1920, 1080);
  in.downsampleX = {1, 2};
  in.downsampleY = {1, 2};
  const RenderGeometry g = computeRenderGeometry(in, crop(10, 0, 20, 50), 960, 540);
  EXPECT_EQ(g.scaledWidth, 960);
  EXPECT_EQ(g.scaledHeight, 540);
  EXPECT_EQ(g.edges.left, 96.0f);
  EXPECT_EQ(g.edges.right, 768.0f);
  EXPECT_EQ(g.edges.bottom, 270.0f);
  const FeatherWidths feather = computeFeather(10, g);
  EXPECT_EQ(feather.x, 5.0f);
  EXPECT_EQ(feather.y, 5.0f);
}

// A pixel twice as wide as it is high needs half as many columns for the same visible width: 10 /
// 2 = 5. The vertical feather is unaffected.
TEST(RenderGeometry, PixelAspectNarrowsTheHorizontalFeather) {
  HostInput in = frameInput(1920, 1080);
  in.pixelAspect = {2, 1};
  const RenderGeometry g = computeRenderGeometry(in, crop(0, 0, 0, 0), 1920, 1080);
  const FeatherWidths feather = computeFeather(10, g);
  EXPECT_EQ(feather.x, 5.0f);
  EXPECT_EQ(feather.y, 10.0f);
  // A negative width reaches the kernel with its sign.
  EXPECT_EQ(computeFeather(-10, g).x, -5.0f);
  EXPECT_EQ(computeFeather(-10, g).y, -10.0f);
}

// The buffer has 540 rows, but edges are counted in the frame's 1080. The halved vertical scale is
// doubled back to 1, so top is 0.1 * 1080 = 108 and the feather stays 4.
TEST(RenderGeometry, FieldRenderingCountsFrameRows) {
  HostInput in = frameInput(1920, 1080);
  in.field = 2;
  in.downsampleY = {1, 2};  // the host reports a field's halved rows here
  const RenderGeometry g = computeRenderGeometry(in, crop(0, 10, 0, 50), 1920, 540);
  EXPECT_EQ(g.scaleY, 1.0f);
  EXPECT_EQ(g.scaledHeight, 1080);
  EXPECT_EQ(g.edges.top, 108.0f);
  EXPECT_EQ(g.edges.bottom, 540.0f);
  EXPECT_EQ(computeFeather(4, g).y, 4.0f);
}

TEST(RenderGeometry, SourceOriginOnlyWhenTheBufferIsLarger) {
  HostInput in = frameInput(1000, 500);
  in.sourceOriginX = 30;
  in.sourceOriginY = 20;
  // The layer is 1000 by 500, so the larger buffer brings in the origin, which shifts both edges
  // of an axis: left is 30 + 100 = 130 and right is 30 + 900 = 930.
  const RenderGeometry larger = computeRenderGeometry(in, crop(10, 10, 10, 10), 1100, 560);
  EXPECT_EQ(larger.originX, 30);
  EXPECT_EQ(larger.originY, 20);
  EXPECT_EQ(larger.edges.left, 130.0f);
  EXPECT_EQ(larger.edges.right, 930.0f);
  EXPECT_EQ(larger.edges.top, 70.0f);
  EXPECT_EQ(larger.edges.bottom, 470.0f);

  const RenderGeometry exact = computeRenderGeometry(in, crop(10, 10, 10, 10), 1000, 500);
  EXPECT_EQ(exact.originX, 0);
  EXPECT_EQ(exact.originY, 0);
  EXPECT_EQ(exact.edges.left, 100.0f);

  // In field rendering the buffer holds half the frame's rows.
  in.field = 1;
  in.downsampleY = {1, 2};
  // Rows are doubled before the comparison: 250 stands for 500, exactly the layer's height, while
  // 251 stands for 502 and counts as larger. The width matches in both calls, so the height alone
  // decides the vertical origin.
  EXPECT_EQ(computeRenderGeometry(in, crop(0, 0, 0, 0), 1000, 250).originY, 0);
  EXPECT_EQ(computeRenderGeometry(in, crop(0, 0, 0, 0), 1000, 251).originY, 20);
}

TEST(RenderGeometry, RightAndBottomEdgesAreComputedInDouble) {
  // In single precision (1 - f) * 1920 gives 1919.99963 for the smallest Right value.
  const RenderGeometry g = computeRenderGeometry(frameInput(1920, 1920), {0, 0, 1, 1}, 1920, 1920);
  // Floats just below 1920 are about 0.000122 apart, so this value is two steps under 1920 and the
  // single-precision result three.
  EXPECT_EQ(g.edges.right, 1919.99976f);
  EXPECT_EQ(g.edges.bottom, 1919.99976f);
}

// The stride halves to 7680 and the height doubles to 1080. The start moves back one frame row, so
// the field's first row becomes frame row 1. The 16 bytes of storage suffice because addresses are
// only compared, never read.
TEST(FieldGeometry, OddFieldRewriteOf540RowBuffers) {
  alignas(4) static uint8_t storage[16];
  uint8_t* data = storage + 8;
  const FrameView frame = toFrameGeometry({data, 15360, 1920, 540}, 2);
  EXPECT_EQ(frame.rowBytes, 7680);
  EXPECT_EQ(frame.height, 1080);
  EXPECT_EQ(frame.width, 1920);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) - reinterpret_cast<uintptr_t>(frame.data), 7680u);
  EXPECT_EQ(fieldModeFor(2), 2);
}

// Field 1 keeps its start, and -1 is handled like 2. With a negative stride, stepping back one row
// raises the address, hence +7680 in the last case.
TEST(FieldGeometry, RewriteByField) {
  alignas(4) static uint8_t storage[16];
  uint8_t* data = storage;
  const struct {
    int32_t field;
    int32_t rowBytes;
    int32_t mode;
    int32_t frameRowBytes;
    int32_t frameHeight;
    ptrdiff_t moved;
  } cases[] = {
      {0, 15360, 0, 15360, 540, 0},      {1, 15360, 1, 7680, 1080, 0},
      {2, 15360, 2, 7680, 1080, -7680},  {-1, 15360, 2, 7680, 1080, -7680},
      {1, -15361, 1, -7680, 1080, 0},  // halved toward zero
      {2, -15360, 2, -7680, 1080, 7680},
  };
  for (const auto& c : cases) {
    const FrameView frame = toFrameGeometry({data, c.rowBytes, 8, 540}, c.field);
    EXPECT_EQ(fieldModeFor(c.field), c.mode) << c.field;
    EXPECT_EQ(frame.rowBytes, c.frameRowBytes) << c.field;
    EXPECT_EQ(frame.height, c.frameHeight) << c.field;
    EXPECT_EQ(reinterpret_cast<intptr_t>(frame.data) - reinterpret_cast<intptr_t>(data), c.moved)
        << c.field << " " << c.rowBytes;
  }
}

// 69999 * 40000 is 2799960000, beyond the int32_t maximum of 2147483647. The base is a made-up
// address that is never read. For a bottom-up buffer the last row lies below the base, by 2 * 16 =
// 32 bytes.
TEST(FieldGeometry, LastRowOffsetDoesNotOverflow32Bits) {
  uint8_t* base = reinterpret_cast<uint8_t*>(uintptr_t{1} << 40);
  const FrameView tall{base, 40000, 10000, 70000};
  EXPECT_EQ(reinterpret_cast<uintptr_t>(lastRowAddress(tall)) - (uintptr_t{1} << 40),
            uintptr_t{69999} * 40000);
  const FrameView bottomUp{base, -16, 4, 3};
  EXPECT_EQ(
      reinterpret_cast<uintptr_t>(base) - reinterpret_cast<uintptr_t>(lastRowAddress(bottomUp)),
      32u);
}

}  // namespace
}  // namespace crop::test
