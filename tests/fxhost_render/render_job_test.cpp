// Frames rendered through the real module with every buffer guarded and padded.
#include "render_job.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crop_params.h"
#include "pixel_buffers.h"
#include "test_support.h"
#include "yuv.h"

namespace fxhost::test {
namespace {

constexpr PixelFormat kArgb = 0x62677261u;  // "argb": a format the module does not render
// The four bytes differ, and the alpha, 0x44, is neither 0 nor 255. A pixel the module left
// unwritten can therefore be told from transparent black and from the opaque test pictures.
constexpr std::array<uint8_t, 4> kFill{0x11, 0x22, 0x33, 0x44};

// The format's bytes of a picture, rows packed.
std::vector<uint8_t> rawBytes(const RgbaImage& image, PixelFormat format) {
  std::vector<uint8_t> bytes(image.pixels.size());
  // The conversion counts pixels, not bytes, hence the division by four; a 160 × 90 picture is
  // 57600 bytes and 14400 pixels.
  rgbaToFormat(image.pixels.data(), bytes.data(), bytes.size() / 4, format);
  return bytes;
}

// A packed frame of the format's bytes.
struct RawFrame {
  int32_t width;
  // Held by reference, so the vector must outlive the frame. That is why the tests keep converted
  // input in a named local before wrapping it.
  const std::vector<uint8_t>& bytes;
  const uint8_t* at(int32_t x, int32_t y) const {
    // Rows are taken as exactly width * 4 bytes apart, so a wrong width reads the wrong pixels
    // without any error. In a frame 160 wide, pixel (3, 2) starts at byte (2 * 160 + 3) * 4 =
    // 1292. Coordinates are not checked.
    return bytes.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
  }
  // Alpha is the fourth byte in BGRA and in VUYA alike, so the same checks serve both formats.
  uint8_t alpha(int32_t x, int32_t y) const { return at(x, y)[3]; }
  bool samePixel(int32_t x, int32_t y, const RawFrame& other, int32_t ox, int32_t oy) const {
    return std::memcmp(at(x, y), other.at(ox, oy), 4) == 0;
  }
  // Compares the three bytes before alpha, for feathered pixels that keep the input's colour while
  // their alpha drops.
  bool sameColour(int32_t x, int32_t y, const RawFrame& other) const {
    return std::memcmp(at(x, y), other.at(x, y), 3) == 0;
  }
};

// A value-initialised region has all edges at 0 and contains no pixel, because x >= 0 and x < 0
// cannot both hold. The emptyRegion case below relies on this.
struct Region {
  int32_t left, top, right, bottom;  // half-open
  bool contains(int32_t x, int32_t y) const {
    return x >= left && x < right && y >= top && y < bottom;
  }
};

class RenderJobTest : public CropSessionTest {
 protected:
  // Sets a recognisable output fill, so rows or pixels that a call skips can be checked byte by
  // byte afterwards.
  RenderSettings settings(PixelFormat format = PIXEL_FORMAT_BGRA) const {
    RenderSettings s;
    s.format = format;
    s.outputFill = kFill;
    return s;
  }

  // For renders that must succeed: it expects an ok result and an empty fault list, then hands the
  // run back. It uses EXPECT because gtest's ASSERT macros cannot leave a function that returns a
  // value, so the caller carries on even after a failure here. Tests that want an error or a fault
  // call runRender directly.
  RenderRun render(const RgbaImage& layer, const RenderSettings& s) {
    RenderRun run = runRender(session(), layer, s, frames_);
    EXPECT_EQ(run.result, kResultOk);
    EXPECT_EQ(run.faults, std::vector<std::string>{});
    return run;
  }

  // Every buffer guarded and padded.
  const CheckedFrames frames_{PixelMemoryOptions{true, 24}};
};

// Crop 10/0/20/50 with feather 4 on a 1920 × 1080 frame keeps columns 192..1535 of rows
// 0..539; at a twelfth of that size, columns 16..127 of rows 0..44, with four-pixel fades to
// the left, right and below, and the rest transparent.
class KeptRegionTest : public RenderJobTest, public ::testing::WithParamInterface<PixelFormat> {};

// Sorts the pixels into three groups: kept ones equal the input in all four bytes, band pixels
// keep its colour with reduced alpha, and the others have alpha 0. Exact alphas are then sampled
// along the bands.
TEST_P(KeptRegionTest, CropWithFeatherKeepsTheRegionAndFadesItsBands) {
  const RgbaImage layer = patternImage(160, 90);
  setCrop(10, 0, 20, 50, 4);
  const RenderRun run = render(layer, settings(GetParam()));
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_FALSE(run.calls[0].tookBackground);
  const std::vector<uint8_t> inputBytes = rawBytes(layer, GetParam());
  const RawFrame in{160, inputBytes};
  const RawFrame out{160, run.calls[0].frameAfter};

  // Left is 10% of 160 = 16, right is 160 - 20% = 128, and bottom is 90 - 50% = 45.
  const Region kept{16, 0, 128, 45};
  // The kept region grown by the feather of 4 on three sides: 16 - 4, 128 + 4 and 45 + 4. The top
  // stays at 0 because no rows exist above it.
  const Region withBands{12, 0, 132, 49};
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      if (kept.contains(x, y)) {
        ASSERT_TRUE(out.samePixel(x, y, in, x, y)) << x << "," << y;
      } else if (withBands.contains(x, y)) {
        ASSERT_TRUE(out.sameColour(x, y, in)) << x << "," << y;
        ASSERT_LT(out.alpha(x, y), 255) << x << "," << y;
      } else {
        ASSERT_EQ(out.alpha(x, y), 0) << x << "," << y;
      }
    }
  }
  // 0.2, 0.4, 0.6, 0.8 of full alpha towards the region on each side.
  for (int32_t y : {0, 20, 44}) {
    EXPECT_EQ(out.alpha(12, y), 51);
    EXPECT_EQ(out.alpha(13, y), 102);
    EXPECT_EQ(out.alpha(14, y), 153);
    EXPECT_EQ(out.alpha(15, y), 204);
    EXPECT_NEAR(out.alpha(128, y), 204, 1);
    EXPECT_NEAR(out.alpha(129, y), 153, 1);
    EXPECT_NEAR(out.alpha(130, y), 102, 1);
    EXPECT_NEAR(out.alpha(131, y), 51, 1);
  }
  // The top band is clipped at row 0, so the bottom fade starts below full: 0.6, 0.4, 0.2, 0.
  EXPECT_NEAR(out.alpha(60, 45), 153, 1);
  EXPECT_NEAR(out.alpha(60, 46), 102, 1);
  EXPECT_NEAR(out.alpha(60, 47), 51, 1);
  // Row 48 still counts as part of the bands above: alpha 0 passes the check for less than 255,
  // and its colour must still match the input.
  EXPECT_EQ(out.alpha(60, 48), 0);
}

// Renders the same zoomed crop with feather 0 and feather 30. Alpha 255 throughout shows that no
// pixel kept the fill, whose alpha is 0x44, and byte equality of the two frames shows that the
// feather changed nothing.
TEST_P(KeptRegionTest, ZoomCoversTheWholeFrameAndIgnoresTheFeather) {
  const RgbaImage layer = patternImage(160, 90);
  setCrop(10, 0, 20, 50, 0, true);
  const RenderRun plain = render(layer, settings(GetParam()));
  setCrop(10, 0, 20, 50, 30, true);
  const RenderRun feathered = render(layer, settings(GetParam()));
  const RawFrame out{160, plain.calls[0].frameAfter};
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 160; ++x) ASSERT_EQ(out.alpha(x, y), 255) << x << "," << y;
  }
  EXPECT_EQ(plain.calls[0].frameAfter, feathered.calls[0].frameAfter);
}

INSTANTIATE_TEST_SUITE_P(Formats, KeptRegionTest,
                         ::testing::Values(PIXEL_FORMAT_BGRA, PIXEL_FORMAT_VUYA),
                         [](const auto& testCase) {
                           // gtest accepts letters, digits and underscores in these names, and
                           // they must be unique within the suite.
                           return std::string(testCase.param == PIXEL_FORMAT_BGRA ? "bgra"
                                                                                  : "vuya");
                         });

// Frames from memory that says each one's canaries are damaged, and notes the buffers it gave.
class TellingFrames : public FrameAllocator {
 public:
  // Notes the buffer before ownership passes to the caller. The pixels behind a noted buffer may
  // be gone once the run ends, so the test reads just the sizes from the list.
  std::unique_ptr<FrameMemory> allocate(int32_t width, int32_t height) const override {
    auto memory = std::make_unique<Telling>(width, height);
    given.push_back(memory->buffer());
    return memory;
  }
  // Mutable because allocate is const in the interface, yet has to record what it gave.
  mutable std::vector<PixelBuffer> given;

 private:
  class Telling : public FrameMemory {
   public:
    // Unguarded, with 8 bytes of padding after each row. That differs from the fixture's 24, so
    // the row size shows whose memory was used.
    Telling(int32_t width, int32_t height) : memory_(width, height, {false, 8}) {}
    PixelBuffer buffer() const override { return memory_.buffer(); }
    // Reports a fault whatever the memory holds. The run's fault list then shows which buffers
    // were checked, under which names and in which order.
    std::vector<std::string> checkCanaries(const std::string& name) const override {
      return {name + ": told"};
    }

   private:
    PixelMemory memory_;
  };
};

// Calls runRender directly, since render() would fail on the faults that this allocator reports on
// purpose.
TEST_F(RenderJobTest, RendersInTheMemoryItIsHandedAndReportsWhatThatMemoryFinds) {
  RenderSettings s = settings();
  s.background = patternImage(40, 30, 2);
  s.originX = 3;
  setCrop(10, 10, 10, 10);
  const TellingFrames frames;
  const RenderRun run = runRender(session(), patternImage(40, 30), s, frames);
  EXPECT_EQ(run.result, kResultOk);
  EXPECT_EQ(run.faults, (std::vector<std::string>{"input layer: told", "output buffer: told",
                                                  "background frame: told"}));
  ASSERT_EQ(frames.given.size(), 3u);
  for (const PixelBuffer& buffer : frames.given) {
    // The origin of 3 adds a margin on both sides: 40 + 2 * 3 = 46 columns. With no vertical
    // origin set, the height stays 30. The input, output and background buffers all share this
    // size.
    EXPECT_EQ(buffer.width, 46);
    EXPECT_EQ(buffer.height, 30);
    EXPECT_EQ(buffer.rowBytes, 46 * 4 + 8);
  }
}

// Crop percentages together with the pixels of the layer that should survive them; everywhere else
// the background is expected.
struct BackgroundCase {
  const char* name;
  double left, top, right, bottom;
  Region kept;  // in a 160 × 90 frame
};

// Names the case in test listings.
void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class BackgroundFrameTest : public RenderJobTest,
                            public ::testing::WithParamInterface<BackgroundCase> {};

// Both pictures are opaque, so comparing four bytes per pixel also proves that nothing became
// transparent. Seeds 1 and 2 shift the first channel's sum by 29 modulo 181, so the two pictures
// differ at every pixel and cannot be mistaken for each other.
TEST_P(BackgroundFrameTest, ShowsOutsideTheKeptRegionAndNothingTurnsTransparent) {
  const BackgroundCase& c = GetParam();
  const RgbaImage layer = patternImage(160, 90, 1);
  RenderSettings s = settings();
  s.background = patternImage(160, 90, 2);
  setCrop(c.left, c.top, c.right, c.bottom);
  const RenderRun run = render(layer, s);
  ASSERT_EQ(run.calls.size(), 1u);
  EXPECT_TRUE(run.calls[0].tookBackground);
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      const RgbaImage& expected = c.kept.contains(x, y) ? layer : *s.background;
      ASSERT_EQ(std::memcmp(run.image.pixel(x, y), expected.pixel(x, y), 4), 0) << x << "," << y;
    }
  }
}

// In emptyRegion the left and right crops meet at column 80, which leaves no layer pixel and a
// frame of pure background. In nothingCropped the layer covers everything, although the background
// is still expected to be taken.
INSTANTIATE_TEST_SUITE_P(
    Crops, BackgroundFrameTest,
    ::testing::Values(BackgroundCase{"partCropped", 10, 0, 20, 50, {16, 0, 128, 45}},
                      BackgroundCase{"emptyRegion", 50, 0, 50, 0, {}},
                      BackgroundCase{"nothingCropped", 0, 0, 0, 0, {0, 0, 160, 90}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class FieldRenderTest : public RenderJobTest, public ::testing::WithParamInterface<FieldOrder> {
 protected:
  // The field number expected in the first of the two calls: 1 for upper first, 2 for lower first.
  static int32_t firstField() { return GetParam() == FieldOrder::kUpperFirst ? 1 : 2; }
  // Rows of field 1 are even, of field 2 odd.
  static bool inField(int32_t y, int32_t field) { return (y % 2 == 0) == (field == 1); }
};

// The snapshot after each call separates the work of the two. After the first call the other
// field's rows must still hold the fill, and the second call must leave the first field's rows as
// they were. The final frame is then compared with a whole-frame render of the same crop.
TEST_P(FieldRenderTest, EachCallWritesOnlyTheRowsOfItsField) {
  const RgbaImage layer = patternImage(160, 90);
  RenderSettings s = settings();
  s.fields = GetParam();
  setCrop(10, 0, 20, 50);
  const RenderRun run = render(layer, s);
  ASSERT_EQ(run.calls.size(), 2u);
  const int32_t first = firstField();
  // Swaps the two field numbers: 3 - 1 = 2 and 3 - 2 = 1.
  const int32_t second = 3 - first;
  EXPECT_EQ(run.calls[0].field, first);
  EXPECT_EQ(run.calls[1].field, second);

  const RawFrame afterFirst{160, run.calls[0].frameAfter};
  const RawFrame afterSecond{160, run.calls[1].frameAfter};
  for (int32_t y = 0; y < 90; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      if (inField(y, second)) {
        ASSERT_EQ(std::memcmp(afterFirst.at(x, y), kFill.data(), 4), 0) << x << "," << y;
      } else {
        ASSERT_TRUE(afterSecond.samePixel(x, y, afterFirst, x, y)) << x << "," << y;
      }
    }
  }
  // Interleaved, the two fields make the frame that one whole-frame call makes, rows counted
  // in the frame (the host halves the vertical resolution, the effect doubles it back).
  const RenderRun whole = render(layer, settings());
  EXPECT_EQ(run.calls[1].frameAfter, whole.calls[0].frameAfter);
}

// With nothing cropped, rows 0 to 88 must equal the input after both calls. Row 89 is odd and so
// belongs to field 2; it is expected to hold four zero bytes. The result must be the same for both
// field orders.
TEST_P(FieldRenderTest, TheLowerFieldsLastRowKeepsTheFill) {
  const RgbaImage layer = patternImage(160, 90);
  RenderSettings s = settings();
  s.fields = GetParam();
  setCrop(0, 0, 0, 0);
  const RenderRun run = render(layer, s);
  ASSERT_EQ(run.calls.size(), 2u);
  const std::vector<uint8_t> inputBytes = rawBytes(layer, PIXEL_FORMAT_BGRA);
  const RawFrame in{160, inputBytes};
  const RawFrame out{160, run.calls[1].frameAfter};
  for (int32_t y = 0; y < 89; ++y) {
    for (int32_t x = 0; x < 160; ++x) ASSERT_TRUE(out.samePixel(x, y, in, x, y)) << x << "," << y;
  }
  const uint8_t transparentBlack[4] = {0, 0, 0, 0};
  for (int32_t x = 0; x < 160; ++x) {
    ASSERT_EQ(std::memcmp(out.at(x, 89), transparentBlack, 4), 0) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, FieldRenderTest,
                         ::testing::Values(FieldOrder::kUpperFirst, FieldOrder::kLowerFirst),
                         [](const auto& testCase) {
                           return std::string(testCase.param == FieldOrder::kUpperFirst ? "upper"
                                                                                        : "lower");
                         });

// The first column of each side whose alpha is neither 0 nor full, scanning row y outward from
// the kept region [left, right).
struct Bands {
  int32_t left = 0;   // columns left of the region with partial alpha
  int32_t right = 0;  // columns right of it
};

// Counts columns from each edge outward and stops at the first one with alpha 0 or at the frame's
// border. Full alpha counts too, so left and right must be the exact edges of the kept region, or
// kept columns would be added to the band.
Bands horizontalBands(const RawFrame& frame, int32_t width, int32_t y, int32_t left,
                      int32_t right) {
  Bands bands;
  for (int32_t x = left - 1; x >= 0 && frame.alpha(x, y) > 0; --x) ++bands.left;
  for (int32_t x = right; x < width && frame.alpha(x, y) > 0; ++x) ++bands.right;
  return bands;
}

// The same count going upward from row top - 1 in one column. The column should lie inside the
// kept columns, away from the side fades.
int32_t rowsAboveWithAlpha(const RawFrame& frame, int32_t x, int32_t top) {
  int32_t rows = 0;
  for (int32_t y = top - 1; y >= 0 && frame.alpha(x, y) > 0; --y) ++rows;
  return rows;
}

// The crop percentages apply to the 80 × 40 output: 10% of 80 is column 8 and 10% of 40 is row 4.
// The feather of 4 shrinks with the scale to 4 * 1/2 = 2 pixels.
TEST_F(RenderJobTest, DownsampleHalvesTheOutputAndTheFeather) {
  const RgbaImage layer = patternImage(160, 80);
  RenderSettings s = settings();
  s.downsampleX = {1, 2};
  s.downsampleY = {1, 2};
  setCrop(10, 10, 20, 50, 4);
  const RenderRun run = render(layer, s);
  // Checked before any pixel is read, because the frames below are indexed with a fixed width of
  // 80.
  ASSERT_EQ(run.width, 80);
  ASSERT_EQ(run.height, 40);
  ASSERT_EQ(run.image.width, 80);
  ASSERT_EQ(run.image.height, 40);
  const std::vector<uint8_t> inputBytes =
      rawBytes(downsample(layer, {1, 2}, {1, 2}), PIXEL_FORMAT_BGRA);
  const RawFrame in{80, inputBytes};
  const RawFrame out{80, run.calls[0].frameAfter};
  // Kept: columns 8..63, rows 4..19.
  for (int32_t y = 4; y < 20; ++y) {
    for (int32_t x = 8; x < 64; ++x) ASSERT_TRUE(out.samePixel(x, y, in, x, y)) << x << "," << y;
  }
  // Row 10 lies within kept rows 4..19, so the top and bottom fades do not disturb the count;
  // column 30 below is likewise clear of the side fades.
  const Bands bands = horizontalBands(out, 80, 10, 8, 64);
  EXPECT_EQ(bands.left, 2);
  EXPECT_EQ(bands.right, 2);
  EXPECT_EQ(rowsAboveWithAlpha(out, 30, 4), 2);
}

// Only the width is halved, so the vertical edges stay at 10% and 50% of 80 rows. Without a
// feather, alpha must be either 255 or 0.
TEST_F(RenderJobTest, DownsampleEachAxisOnItsOwn) {
  const RgbaImage layer = patternImage(160, 80);
  RenderSettings s = settings();
  s.downsampleX = {1, 2};
  s.downsampleY = {1, 1};
  setCrop(10, 10, 20, 50);
  const RenderRun run = render(layer, s);
  ASSERT_EQ(run.width, 80);
  ASSERT_EQ(run.height, 80);
  const RawFrame out{80, run.calls[0].frameAfter};
  // Kept: columns 8..63, rows 8..39; nothing else.
  for (int32_t y = 0; y < 80; ++y) {
    for (int32_t x = 0; x < 80; ++x) {
      const bool kept = x >= 8 && x < 64 && y >= 8 && y < 40;
      ASSERT_EQ(out.alpha(x, y), kept ? 255 : 0) << x << "," << y;
    }
  }
}

// The feather is measured in square pixels: at an aspect of 2, four of them span 4 / 2 = 2 columns
// but still 4 rows.
TEST_F(RenderJobTest, PixelAspectTwoHalvesTheHorizontalFeatherOnly) {
  const RgbaImage layer = patternImage(160, 80);
  RenderSettings s = settings();
  s.pixelAspect = {2, 1};
  setCrop(10, 10, 20, 50, 4);
  const RenderRun run = render(layer, s);
  const RawFrame out{160, run.calls[0].frameAfter};
  // Kept: columns 16..127, rows 8..39.
  const Bands bands = horizontalBands(out, 160, 20, 16, 128);
  EXPECT_EQ(bands.left, 2);
  EXPECT_EQ(bands.right, 2);
  EXPECT_EQ(rowsAboveWithAlpha(out, 60, 8), 4);
}

// The percentages must be taken of the layer, not of the 176 × 102 buffer around it. The left edge
// is 10% of 160 plus the origin, 16 + 8 = 24, whereas 10% of 176 would give 17.6.
TEST_F(RenderJobTest, SourceOriginPlacesTheLayerInsideALargerBuffer) {
  const RgbaImage layer = patternImage(160, 90);
  RenderSettings s = settings();
  s.originX = 8;
  s.originY = 6;
  setCrop(10, 0, 20, 50);
  const RenderRun run = render(layer, s);
  ASSERT_EQ(run.width, 176);
  ASSERT_EQ(run.height, 102);
  const std::vector<uint8_t> layerBytes = rawBytes(layer, PIXEL_FORMAT_BGRA);
  const RawFrame in{160, layerBytes};
  const RawFrame out{176, run.calls[0].frameAfter};
  // The layer's columns 16..127 and rows 0..44, at the origin's offset.
  const Region kept{24, 6, 136, 51};
  for (int32_t y = 0; y < 102; ++y) {
    for (int32_t x = 0; x < 176; ++x) {
      if (kept.contains(x, y)) {
        // Subtracting the origin turns buffer coordinates into layer coordinates: output pixel
        // (24, 6) is compared with layer pixel (16, 0).
        ASSERT_TRUE(out.samePixel(x, y, in, x - 8, y - 6)) << x << "," << y;
      } else {
        ASSERT_EQ(out.alpha(x, y), 0) << x << "," << y;
      }
    }
  }
}

// The buffers stay in BGRA and just the format reported to the module changes. Even in field mode
// a single call is expected, because the run ends at the first error, and the background must not
// be fetched before the format is rejected.
TEST_F(RenderJobTest, UnsupportedPixelFormatLeavesTheOutputUntouched) {
  for (const FieldOrder fields : {FieldOrder::kWholeFrame, FieldOrder::kUpperFirst}) {
    RenderSettings s = settings();
    s.reportedFormat = kArgb;
    s.fields = fields;
    s.background = patternImage(40, 30, 2);
    setCrop(10, 10, 10, 10, 3);
    // Both passes of the loop share one session, so the log is emptied to make the count below
    // cover this render alone.
    session().log().clear();
    const RenderRun run = runRender(session(), patternImage(40, 30), s, frames_);
    EXPECT_EQ(run.result, kResultUnsupportedPixelFormat);
    EXPECT_TRUE(run.faults.empty());
    ASSERT_EQ(run.calls.size(), 1u) << "no call after the failing one";
    EXPECT_FALSE(run.calls[0].tookBackground);
    EXPECT_EQ(session().log().count("getBackgroundFrame"), 0u);
    const RawFrame out{40, run.calls[0].frameAfter};
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 40; ++x) {
        ASSERT_EQ(std::memcmp(out.at(x, y), kFill.data(), 4), 0) << x << "," << y;
      }
    }
    // runRender returns the error code for inspection, while renderImage turns the same failure
    // into an exception.
    EXPECT_THROW(renderImage(session(), patternImage(40, 30), s, frames_), RenderError);
  }
}

// Values a stored project may hold although no control lets the user enter them.
struct OutOfRange {
  const char* name;
  int32_t left, top, right, bottom;  // Fixed percentages
  int32_t zoom;
  int32_t feather;
};

// Names the case in test listings.
void PrintTo(const OutOfRange& c, std::ostream* os) { *os << c.name; }

// One percent in 16.16 fixed point, the form in which the session stores crop percentages.
constexpr int32_t kPercent = 65536;

class OutOfRangeTest : public RenderJobTest, public ::testing::WithParamInterface<OutOfRange> {};

// Writes the raw integers directly, because setCrop takes ordinary percentages and turns zoom into
// 0 or 1, so it could not pass INT_MIN or a zoom of -7. What the picture looks like is not
// checked; render() expects success and no faults from the guarded, padded buffers, for whole
// frames and for fields.
TEST_P(OutOfRangeTest, RendersWithinItsBuffers) {
  const OutOfRange& c = GetParam();
  session().setParamValue(kCropParamLeft, c.left);
  session().setParamValue(kCropParamTop, c.top);
  session().setParamValue(kCropParamRight, c.right);
  session().setParamValue(kCropParamBottom, c.bottom);
  session().setParamValue(kCropParamZoom, c.zoom);
  session().setParamValue(kCropParamEdgeFeather, c.feather);
  for (const FieldOrder fields : {FieldOrder::kWholeFrame, FieldOrder::kLowerFirst}) {
    RenderSettings s = settings();
    s.fields = fields;
    // At 37 × 22 most percentages fall between pixels, and the small size lets large feathers
    // reach far past the frame.
    const RenderRun run = render(patternImage(37, 22), s);
    EXPECT_EQ(run.calls.size(), fields == FieldOrder::kWholeFrame ? 1u : 2u);
  }
}

// slimRegionWideFeather multiplies before dividing to keep the fraction: 4999 * 65536 / 100 =
// 3276144, just under 50% = 3276800. The region is then about 0.01% of the width, far less than
// one pixel, under a feather of 100.
INSTANTIATE_TEST_SUITE_P(
    Values, OutOfRangeTest,
    ::testing::Values(
        OutOfRange{"negativeLeft", -50 * kPercent, 0, 0, 0, 0, 0},
        OutOfRange{"leftBeyondTheFrame", 150 * kPercent, 0, 0, 0, 0, 4},
        OutOfRange{"negativeEverywhere", -100 * kPercent, -100 * kPercent, -100 * kPercent,
                   -100 * kPercent, 0, 8},
        OutOfRange{"negativeEverywhereZoomed", -100 * kPercent, -100 * kPercent, -100 * kPercent,
                   -100 * kPercent, 1, 0},
        OutOfRange{"rightBeyondTheFrameZoomed", 0, 0, 200 * kPercent, 0, 1, 0},
        OutOfRange{"hugePercentages", INT_MAX, INT_MIN, INT_MAX, INT_MIN, 0, 0},
        OutOfRange{"hugePercentagesZoomed", INT_MIN, INT_MIN, INT_MIN, INT_MIN, -7, 0},
        OutOfRange{"largestFeather", 10 * kPercent, 10 * kPercent, 10 * kPercent, 10 * kPercent, 0,
                   30000},
        OutOfRange{"largestInwardFeather", 10 * kPercent, 10 * kPercent, 10 * kPercent,
                   10 * kPercent, 0, -30000},
        OutOfRange{"featherBeyondItsRange", 0, 0, 0, 0, 0, INT_MAX},
        OutOfRange{"inwardFeatherBeyondItsRange", 0, 0, 0, 0, 0, INT_MIN},
        OutOfRange{"slimRegionWideFeather", 4999 * kPercent / 100, 0, 50 * kPercent, 0, 0, 100}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RenderSettingsTest, RefusesWhatNoHostWouldHandOver) {
  const RgbaImage layer = patternImage(8, 6);
  // Starts from default settings and makes one change per call, so a refusal can be traced to that
  // change.
  const auto refused = [&](auto change) {
    RenderSettings s;
    change(s);
    EXPECT_THROW(checkRenderSettings(layer, s), RenderError);
  };
  refused([](RenderSettings& s) { s.format = kArgb; });
  refused([](RenderSettings& s) { s.downsampleX = {3, 2}; });
  refused([](RenderSettings& s) { s.downsampleY = {0, 2}; });
  refused([](RenderSettings& s) { s.downsampleY = {1, 0}; });
  refused([](RenderSettings& s) { s.pixelAspect = {-1, 1}; });
  refused([](RenderSettings& s) { s.originX = -1; });
  refused([](RenderSettings& s) { s.originY = 40000; });
  // A background must match the layer's size; here it is one row short.
  refused([](RenderSettings& s) { s.background = patternImage(8, 5); });
  // The counterpart to the refusals: a third is an accepted scale even though 8 is not divisible
  // by 3, and the background is given at the layer's full size, not the reduced one.
  RenderSettings fine;
  fine.downsampleX = {1, 3};
  fine.background = patternImage(8, 6);
  EXPECT_NO_THROW(checkRenderSettings(layer, fine));
}

TEST(DownsampleTest, WeighsColourByAlpha) {
  // An opaque red pixel beside a transparent green one: the average is half-transparent red,
  // not a red-green mix.
  RgbaImage image = RgbaImage::blank(2, 1);
  const uint8_t red[4] = {255, 0, 0, 255};
  const uint8_t clearGreen[4] = {0, 255, 0, 0};
  std::memcpy(image.pixel(0, 0), red, 4);
  std::memcpy(image.pixel(1, 0), clearGreen, 4);
  const RgbaImage half = downsample(image, {1, 2}, {1, 1});
  ASSERT_EQ(half.width, 1);
  // Alpha is (255 + 0) / 2 = 127.5, rounded to 128. Red is (255 * 255 + 0 * 0) / 255 = 255, so the
  // transparent pixel adds no green.
  const uint8_t expected[4] = {255, 0, 0, 128};
  EXPECT_EQ(std::memcmp(half.pixel(0, 0), expected, 4), 0);
}

// 1919 / 2 = 959.5 goes up to 960. The last case is about the minimum: 1 / 4 would round to 0, yet
// one pixel must remain.
TEST(DownsampleTest, SizeRoundsHalvesUp) {
  EXPECT_EQ(scaledSize(1919, {1, 2}), 960);
  EXPECT_EQ(scaledSize(1920, {1, 2}), 960);
  EXPECT_EQ(scaledSize(1080, {1, 3}), 360);
  EXPECT_EQ(scaledSize(1, {1, 4}), 1);
}

}  // namespace
}  // namespace fxhost::test
