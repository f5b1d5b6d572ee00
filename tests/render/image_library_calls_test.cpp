// Every call a render makes of the image library, in order and with every argument, through a
// stand-in of the library's entry points (recording_image_library.h). The library's own tests show
// what it does with the calls; these show that the render asks for exactly what it must.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "recording_image_library.h"
#include "test_host.h"

namespace crop::test {
namespace {

// Frames of frameHeight rows; with a field, the buffers handed to the render are that field of
// the frame (its first row, twice the row bytes, half the rows).
struct Frame {
  Frame(int32_t frameWidth, int32_t frameHeight)
      : width(frameWidth),
        height(frameHeight),
        pixels(static_cast<size_t>(frameWidth) * frameHeight) {}
  PixelBuffer buffer(int32_t field) {
    const int32_t rowBytes = 4 * width;
    if (field == 0) return {pixels.data(), rowBytes, width, height};
    return {pixels.data() + (field == 1 ? 0 : width), 2 * rowBytes, width, height / 2};
  }
  size_t bytes() const { return pixels.size() * 4; }

  int32_t width;
  int32_t height;
  std::vector<uint32_t> pixels;
};

// What the host hands over: frames of frameHeight rows (the buffers one field of them when field
// is not 0), in this format, with Zoom on or off, with or without a background frame.
struct Render {
  int32_t width, frameHeight;
  int32_t field;
  PixelFormat format;
  bool zoom;
  bool background;
};

struct Percentages {
  double left, top, right, bottom;
};

struct CallCase {
  const char* name;
  Render render;
  Percentages crop;
  std::vector<std::string> calls;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class LibraryCalls : public ::testing::TestWithParam<CallCase> {};

TEST_P(LibraryCalls, AreExactlyTheseInThisOrder) {
  const Render& r = GetParam().render;
  const Percentages& crop = GetParam().crop;
  Frame input(r.width, r.frameHeight);
  Frame output(r.width, r.frameHeight);
  Frame background(r.width, r.frameHeight);
  PixelBuffer backgroundField = background.buffer(r.field);
  LibraryRecord record;
  record.name("in", input.pixels.data(), input.bytes());
  record.name("out", output.pixels.data(), output.bytes());
  record.name("bg", background.pixels.data(), background.bytes());

  TestHost host;
  host.setLayer(input.buffer(r.field));
  host.in.height = r.frameHeight;
  host.in.field = r.field;
  if (r.field != 0) host.in.downsampleY = {1, 2};
  host.pixelFormat = r.format;
  if (r.background) host.backgroundFrame = &backgroundField;
  host.setCrop(crop.left, crop.top, crop.right, crop.bottom);
  host.setZoom(r.zoom);
  host.setFeather(r.zoom ? 4 : 0);
  PixelBuffer outputField = output.buffer(r.field);
  ASSERT_EQ(host.render(&outputField), kResultOk);
  EXPECT_EQ(record.calls(), GetParam().calls);
}

constexpr bool kZoom = true, kNoZoom = false;
constexpr bool kBackground = true, kNoBackground = false;

const CallCase kCases[] = {
    // The zoom's worked example: the kept region x 192..1536, y 0..540 of a 1920 x 1080 frame.
    {"ZoomWorkedExample",
     {1920, 1080, 0, PIXEL_FORMAT_BGRA, kZoom, kNoBackground},
     {10, 0, 20, 50},
     {"RM_Motion(in+8286720, -7680, 1920, 1080, 4, 0, null, out+8286720, -7680, 1920, 1080, 4, "
      "0, 1, 1, (0, 1), (0.100000001, 1), (1.42857146, 2), 0, 1, false, 0, false, 0, 4, true)"}},
    // The odd field of an 8 x 12 frame in frame geometry: row bytes 32, 12 rows, the data moved
    // back to frame row 0; the last row is frame row 11, at byte 352.
    {"ZoomOddFieldVuyaIntoTheBackground",
     {8, 12, 2, PIXEL_FORMAT_VUYA, kZoom, kBackground},
     {25, 0, 25, 50},
     {"RM_Motion(in+352, -32, 8, 12, 2053, 2, null, bg+352, -32, 8, 12, 2053, 2, 1, 1, (0, 1), "
      "(0.25, 1), (2, 2), 0, 1, false, 0, false, 2, 4, true)"}},
    // Without feather the kept region x 2..6, y 0..3 is copied as one block a row.
    {"FeatherlessCropFillsThenCopiesEachRow",
     {8, 6, 0, PIXEL_FORMAT_BGRA, kNoZoom, kNoBackground},
     {25, 0, 25, 50},
     {"RM_FillWithTransparentBlack(out+0, 32, 8, 6, 4)", "RM_CopyMemory(out+8, in+8, 16)",
      "RM_CopyMemory(out+40, in+40, 16)", "RM_CopyMemory(out+72, in+72, 16)"}},
    // The fill takes the field as the host gave it (64 row bytes, 6 rows); the copies are made in
    // frame geometry, on the even rows 0, 2 and 4.
    {"EvenFieldVuyaFillsTheFieldThenCopiesFrameRows",
     {8, 12, 1, PIXEL_FORMAT_VUYA, kNoZoom, kNoBackground},
     {25, 0, 25, 50},
     {"RM_FillWithTransparentBlack(out+0, 64, 8, 6, 2053)", "RM_CopyMemory(out+8, in+8, 16)",
      "RM_CopyMemory(out+72, in+72, 16)", "RM_CopyMemory(out+136, in+136, 16)"}},
    {"BackgroundIsCopiedIntoWithoutAFill",
     {8, 6, 0, PIXEL_FORMAT_BGRA, kNoZoom, kBackground},
     {25, 0, 25, 50},
     {"RM_CopyMemory(bg+8, in+8, 16)", "RM_CopyMemory(bg+40, in+40, 16)",
      "RM_CopyMemory(bg+72, in+72, 16)"}},
    {"EmptyCropWithZoomOnlyFills",
     {8, 6, 0, PIXEL_FORMAT_BGRA, kZoom, kNoBackground},
     {50, 0, 50, 0},
     {"RM_FillWithTransparentBlack(out+0, 32, 8, 6, 4)"}},
    {"EmptyCropIntoTheBackgroundCallsNothing",
     {8, 6, 0, PIXEL_FORMAT_BGRA, kNoZoom, kBackground},
     {0, 60, 0, 40},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Renders, LibraryCalls, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
}  // namespace crop::test
