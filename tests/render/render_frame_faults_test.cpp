// Renders that cannot draw the kept region, and buffers that differ from the input: the output is
// always written (transparent black where nothing can be drawn), and the zoom covers the output.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>

#include "case_name.h"
#include "failing_allocation.h"
#include "guarded_image.h"
#include "render_frame.h"
#include "test_host.h"

namespace crop::test {
namespace {

// Differs from transparent black, from the flat test colours and from each pattern pixel (byte 2
// is 0x5A, its top bit clear), so a pixel still holding it was not drawn.
constexpr uint32_t kSentinel = 0x5A5A5A5Au;
constexpr uint32_t kBgraTransparent = 0x00000000u;
constexpr uint32_t kBackground = 0xFF332211u;

// A result of 0 means the whole image holds value; with the sentinel as value, a result of width *
// height means that no pixel kept it.
int countOther(const GuardedImage& image, uint32_t value) {
  int count = 0;
  for (int32_t y = 0; y < image.height(); ++y)
    for (int32_t x = 0; x < image.width(); ++x) count += image.pixel(x, y) != value;
  return count;
}

struct UnusableInput {
  const char* name;
  bool nullData;
  int32_t width, height;
  bool zoom;
};

// GoogleTest calls this for the parameter's text in a failure message, in place of a dump of its
// bytes.
void PrintTo(const UnusableInput& c, std::ostream* os) { *os << c.name; }

class UnusableInputs : public ::testing::TestWithParam<UnusableInput> {};

TEST_P(UnusableInputs, LeaveTheOutputTransparent) {
  const UnusableInput& c = GetParam();
  TestHost host;
  GuardedImage input(16, 8);
  GuardedImage output(16, 8);
  input.fillPattern(255);
  output.fill(kSentinel);
  PixelBuffer layer = input.buffer();
  if (c.nullData) layer.data = nullptr;
  layer.width = c.width;
  layer.height = c.height;
  host.setLayer(layer);
  // The frame is stated as 16 x 8 whatever the layer's record claims, so the layer alone is what
  // makes the case unusable.
  host.in.width = 16;
  host.in.height = 8;
  host.setCrop(10, 10, 10, 10);
  host.setZoom(c.zoom);
  PixelBuffer outputBuffer = output.buffer();
  // An unusable layer is no error to the host: the render reports success, and the output has to
  // be cleared all the same.
  ASSERT_EQ(host.render(&outputBuffer), kResultOk);
  EXPECT_EQ(countOther(output, kBgraTransparent), 0);
}

INSTANTIATE_TEST_SUITE_P(Layers, UnusableInputs,
                         ::testing::Values(UnusableInput{"NullData", true, 16, 8, false},
                                           UnusableInput{"NullDataZoom", true, 16, 8, true},
                                           UnusableInput{"NoWidth", false, 0, 8, false},
                                           UnusableInput{"NoWidthZoom", false, 0, 8, true},
                                           UnusableInput{"NegativeHeightZoom", false, 16, -3,
                                                         true}),
                         CaseName());

TEST(UnusableBackground, RendersIntoTheOutputInstead) {
  for (const bool zoom : {false, true}) {
    TestHost host;
    GuardedImage input(16, 8);
    GuardedImage output(16, 8);
    GuardedImage background(16, 8);
    input.fillPattern(255);
    output.fill(kSentinel);
    background.fill(kBackground);
    PixelBuffer backgroundBuffer = background.buffer();
    // The record keeps its size and row bytes and loses only its data, so a check of the size
    // alone would not catch it.
    backgroundBuffer.data = nullptr;
    host.backgroundFrame = &backgroundBuffer;
    host.setLayer(input.buffer());
    host.setCrop(25, 25, 25, 25);
    host.setZoom(zoom);
    PixelBuffer outputBuffer = output.buffer();
    ASSERT_EQ(host.render(&outputBuffer), kResultOk) << zoom;
    EXPECT_EQ(countOther(background, kBackground), 0) << zoom;
    EXPECT_EQ(countOther(output, kSentinel), 16 * 8) << zoom;
    if (!zoom) {
      // 25 % off each side of 16 x 8 keeps x 4..12, y 2..6: (0, 0) lies outside and (8, 4) inside.
      EXPECT_EQ(output.pixel(0, 0), kBgraTransparent);
      EXPECT_EQ(output.pixel(8, 4), input.pixel(8, 4));
    }
  }
}

// A host may hand one field in a buffer of its own (row bytes 4 x width): in frame geometry its
// rows overlap, which the kernel never minds and the scaler refuses.
TEST(PackedField, ZoomTheScalerRefusesLeavesTheFieldTransparent) {
  for (const int32_t field : {1, 2}) {
    TestHost host;
    GuardedImage input(24, 6);
    GuardedImage output(24, 6);
    input.fillPattern(255);
    output.fill(kSentinel);
    host.setLayer(input.buffer());
    // The frame has 12 rows and the buffer 6. Halving the field's 96 row bytes gives 48 for a
    // frame row, less than the 96 bytes that 24 pixels take, which is the overlap.
    host.in.height = 12;
    host.in.field = field;
    host.in.downsampleY = {1, 2};
    host.setCrop(10, 10, 10, 10);
    host.setZoom(true);
    PixelBuffer outputBuffer = output.buffer();
    ASSERT_EQ(host.render(&outputBuffer), kResultOk) << field;
    EXPECT_EQ(countOther(output, kBgraTransparent), 0) << field;
  }
}

TEST(PackedField, WithoutZoomCopiesTheField) {
  TestHost host;
  GuardedImage input(24, 6);
  GuardedImage output(24, 6);
  input.fillPattern(255);
  output.fill(kSentinel);
  host.setLayer(input.buffer());
  host.in.height = 12;
  host.in.field = 1;
  host.in.downsampleY = {1, 2};
  host.setCrop(0, 0, 0, 0);
  PixelBuffer outputBuffer = output.buffer();
  ASSERT_EQ(host.render(&outputBuffer), kResultOk);
  // At 48 row bytes, frame row 2k starts at byte 96k, which is field row k, so a copy of the even
  // frame rows reaches each packed row in full.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 24; ++x)
      ASSERT_EQ(output.pixel(x, y), input.pixel(x, y)) << x << ", " << y;
}

TEST(ZoomWithoutMemory, ReturnsOutOfMemoryAndATransparentOutput) {
  TestHost host;
  GuardedImage input(32, 16);
  GuardedImage output(32, 16);
  input.fillPattern(255);
  output.fill(kSentinel);
  host.setLayer(input.buffer());
  host.setCrop(10, 10, 10, 10);
  host.setZoom(true);
  PixelBuffer outputBuffer = output.buffer();
  int32_t result = 0;
  {
    const FailingAlignedAllocations failing;
    result = host.render(&outputBuffer);
    // Without a refused allocation the checks below would prove nothing about running out of
    // memory.
    EXPECT_GT(FailingAlignedAllocations::refused(), 0);
  }
  EXPECT_EQ(result, kResultOutOfMemory);
  EXPECT_EQ(countOther(output, kBgraTransparent), 0);
  // The error path has to release what it acquired, just as a successful render does.
  for (const auto& [name, count] : host.held) EXPECT_EQ(count, 0) << name << " not given back";
}

// The zoom's destination is the output record, whatever the input's size: the scaler reads only
// the input and repeats its edges.
TEST(ZoomDestination, CoversAnOutputLargerThanTheInput) {
  TestHost host;
  GuardedImage input(20, 10);
  GuardedImage output(30, 15);
  // Resampling a flat colour gives the same colour back, so the check can be exact on each of the
  // 30 x 15 pixels.
  input.fill(0xFF405060u);
  output.fill(kSentinel);
  host.setLayer(input.buffer());
  host.setCrop(10, 10, 10, 10);
  host.setZoom(true);
  PixelBuffer outputBuffer = output.buffer();
  ASSERT_EQ(host.render(&outputBuffer), kResultOk);
  EXPECT_EQ(countOther(output, 0xFF405060u), 0);
}

TEST(ZoomDestination, KeepsTheOutputSizeInALargerBackground) {
  TestHost host;
  GuardedImage input(20, 10);
  GuardedImage output(20, 10);
  GuardedImage background(32, 16);
  input.fill(0xFF405060u);
  output.fill(kSentinel);
  background.fill(kBackground);
  PixelBuffer backgroundBuffer = background.buffer();
  host.backgroundFrame = &backgroundBuffer;
  host.setLayer(input.buffer());
  host.setCrop(10, 10, 10, 10);
  host.setZoom(true);
  PixelBuffer outputBuffer = output.buffer();
  ASSERT_EQ(host.render(&outputBuffer), kResultOk);
  EXPECT_EQ(countOther(output, kSentinel), 0);
  for (int32_t y = 0; y < 16; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      // Only the output's 20 x 10 corner of the 32 x 16 background is zoomed into; the columns and
      // rows beyond it must keep their colour.
      ASSERT_EQ(background.pixel(x, y), x < 20 && y < 10 ? 0xFF405060u : kBackground)
          << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace crop::test
