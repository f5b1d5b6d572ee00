/*
 * Renders whole frames through TestHost and checks the resulting pixels, the result code and the
 * suite calls the host saw. A test fills its source with known pixels and its output with a
 * sentinel, sets the layer, crop, feather and zoom on the host, renders, and then compares pixels
 * inside and outside the kept region. The RenderFrame fixture holds the host and two equal frames
 * for the plain cases; the tests of mismatched sizes, fields and large frames build their own
 * buffers. The images sit against guard pages, so an access past the guarded edge ends the test
 * even where no check looks.
 */
#include "render_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "guarded_image.h"
#include "test_host.h"

namespace crop::test {
namespace {

// No rendered pixel is expected to equal this: pattern pixels have the top bit of byte 2 set, and
// 0x5A has it clear. A pixel that still holds it was therefore left alone.
constexpr uint32_t kSentinel = 0x5A5A5A5Au;
constexpr uint32_t kBgraTransparent = 0x00000000u;
constexpr uint32_t kVuyaTransparent = 0x00108080u;   // V 128, U 128, Y 16, A 0
constexpr PixelFormat kUnknownFormat = 0x64636261u;  // "abcd"

uint32_t alphaOf(uint32_t pixel) { return pixel >> 24; }

// The host counts what is acquired and not yet released by suite name, so each count has to be
// back at 0 after the render, whichever path it took.
void expectSuitesGivenBack(const TestHost& host) {
  for (const auto& [name, count] : host.held) EXPECT_EQ(count, 0) << name << " not given back";
}

// Counts pixels of the rectangle that differ from value.
int countOther(const GuardedImage& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
               uint32_t value) {
  // The rectangle is half open: x1 and y1 are the first column and row outside it, so neighbouring
  // rectangles share no pixel.
  int count = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) count += image.pixel(x, y) != value;
  return count;
}

class RenderFrame : public ::testing::Test {
 protected:
  // Must run before render(), which would otherwise pass an empty output record. The source is
  // opaque, so any alpha below 255 in the output comes from the render. Settings such as the crop
  // are made on the host afterwards.
  void makeFrames(int32_t width, int32_t height) {
    source = std::make_unique<GuardedImage>(width, height);
    output = std::make_unique<GuardedImage>(width, height);
    source->fillPattern(255);
    output->fill(kSentinel);
    host.setLayer(source->buffer());
    outputBuffer = output->buffer();
  }
  int32_t render() { return host.render(&outputBuffer); }

  TestHost host;
  std::unique_ptr<GuardedImage> source;
  std::unique_ptr<GuardedImage> output;
  PixelBuffer outputBuffer{};
};

TEST_F(RenderFrame, WorkedExampleFeathersTheKeptRegion) {
  // On 1920 x 1080 the crop of 10, 0, 20 and 50 % keeps x 192..1536 (10 % is 192, 80 % is 1536)
  // and y 0..540.
  makeFrames(1920, 1080);
  host.setCrop(10, 0, 20, 50);
  host.setFeather(4);
  ASSERT_EQ(render(), kResultOk);
  expectSuitesGivenBack(host);

  int wrongInside = 0;
  for (int32_t y = 0; y < 540; ++y)
    for (int32_t x = 192; x < 1536; ++x) wrongInside += output->pixel(x, y) != source->pixel(x, y);
  EXPECT_EQ(wrongInside, 0) << "the kept region is copied unchanged";

  const int32_t row = 300;
  // Four feathered pixels make five steps of 255 / 5 = 51, so the ramp holds neither 0 nor 255 on
  // the left and right sides. Columns 188..191 rise towards the region and 1536..1539 fall away
  // from it. Row 300 is far from the top and bottom bands, so only the horizontal ramp acts.
  const uint32_t leftBand[] = {51, 102, 153, 204};
  const uint32_t rightBand[] = {204, 153, 102, 51};
  for (int32_t i = 0; i < 4; ++i) {
    // Only the alpha is ramped: the colour bytes stay those of the source and are not multiplied
    // by it.
    EXPECT_EQ(output->pixel(188 + i, row),
              (source->pixel(188 + i, row) & 0xFFFFFFu) | (leftBand[i] << 24));
    EXPECT_EQ(alphaOf(output->pixel(1536 + i, row)), rightBand[i]);
  }
  // The top band is clipped at row 0, so the bottom ramp starts below full alpha.
  const uint32_t bottomBand[] = {153, 102, 51, 0};
  // The steps are still 51 apart but start at 153, one step lower than on the sides, so row 543
  // already has alpha 0. Only alpha is compared, as the colour bytes there may still be those of
  // the source.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(alphaOf(output->pixel(800, 540 + i)), bottomBand[i]);

  // These three rectangles start where the bands end: left of 188 (192 - 4), right of 1540 (1536 +
  // 4), and below row 544 (540 + 4) between them.
  EXPECT_EQ(countOther(*output, 0, 0, 188, 1080, kBgraTransparent), 0);
  EXPECT_EQ(countOther(*output, 1540, 0, 1920, 1080, kBgraTransparent), 0);
  EXPECT_EQ(countOther(*output, 188, 544, 1540, 1080, kBgraTransparent), 0);
}

TEST_F(RenderFrame, NothingCroppedCopiesTheInputUnchanged) {
  makeFrames(64, 48);
  // Replaces the opaque pattern with one whose alpha runs from 0 at (0, 0) to 63 * 3 + 47 = 236,
  // so a copy that forced or scaled the alpha would show. The source is repainted in place; the
  // layer already set still points at it.
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) source->setPixel(x, y, patternPixel(x, y, uint8_t(x * 3 + y)));
  host.setCrop(0, 0, 0, 0);
  ASSERT_EQ(render(), kResultOk);
  int different = 0;
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) different += output->pixel(x, y) != source->pixel(x, y);
  EXPECT_EQ(different, 0);
}

struct EmptyCase {
  const char* name;
  double left, top, right, bottom;
  bool zoom;
};

// Gives GoogleTest the case's name for its messages, since it would otherwise print the struct's
// raw bytes.
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture's host and frames with a parameter, so each case runs through both tests
// below.
class EmptyCrop : public RenderFrame, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyCrop, MakesTheWholeOutputTransparent) {
  const EmptyCase& c = GetParam();
  makeFrames(40, 30);
  host.setCrop(c.left, c.top, c.right, c.bottom);
  host.setZoom(c.zoom);
  // With a feather set, the check also rules out a band drawn around a region that has no width or
  // height.
  host.setFeather(5);
  ASSERT_EQ(render(), kResultOk);
  EXPECT_EQ(countOther(*output, 0, 0, 40, 30, kBgraTransparent), 0);
  expectSuitesGivenBack(host);
}

TEST_P(EmptyCrop, LeavesABackgroundFrameAsItWas) {
  const EmptyCase& c = GetParam();
  makeFrames(40, 30);
  GuardedImage background(40, 30);
  background.fillPattern(77);
  PixelBuffer backgroundBuffer = background.buffer();
  host.backgroundFrame = &backgroundBuffer;
  host.setCrop(c.left, c.top, c.right, c.bottom);
  host.setZoom(c.zoom);
  ASSERT_EQ(render(), kResultOk);
  // Nothing may be written anywhere: the output keeps its sentinel because a background frame was
  // offered, and the background keeps its pattern because there is nothing to draw into it.
  EXPECT_EQ(countOther(*output, 0, 0, 40, 30, kSentinel), 0);
  int changed = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) changed += background.pixel(x, y) != patternPixel(x, y, 77);
  EXPECT_EQ(changed, 0);
}

// Opposite sides sum to 100 % (50 + 50, 60 + 40) or beyond it (80 + 70 = 150). The last pair also
// sums to exactly 100 %, as 1994 + 6551606 = 6553600 = 100 * 65536, so the region has to count as
// empty although the arithmetic is inexact.
INSTANTIATE_TEST_SUITE_P(Cases, EmptyCrop,
                         ::testing::Values(EmptyCase{"LeftRightHalves", 50, 0, 50, 0, false},
                                           EmptyCase{"TopBottomWithZoom", 0, 60, 0, 40, true},
                                           EmptyCase{"Beyond", 80, 0, 70, 0, false},
                                           // 1994 and 6551606 in 16.16: the fractions sum to 1
                                           // in single precision, not in double.
                                           EmptyCase{"SumsToOneInSinglePrecisionWithZoom",
                                                     1994 / 65536.0, 0, 6551606 / 65536.0, 0,
                                                     true}),
                         CaseName());

TEST_F(RenderFrame, UnsupportedPixelFormatWritesNothing) {
  makeFrames(16, 8);
  host.pixelFormat = kUnknownFormat;
  host.setCrop(10, 10, 10, 10);
  EXPECT_EQ(render(), kResultUnsupportedPixelFormat);
  EXPECT_EQ(countOther(*output, 0, 0, 16, 8, kSentinel), 0);
  // The render stops after the format query: the background frame is never asked for, yet the
  // pixel format suite is still released.
  const std::vector<std::string> expected = {"acquire ZR Pixel Format Suite", "getPixelFormat",
                                             "release ZR Pixel Format Suite"};
  EXPECT_EQ(host.calls, expected);
}

TEST_F(RenderFrame, SuiteTrafficOfOneRender) {
  makeFrames(16, 8);
  host.setCrop(10, 10, 10, 10);
  ASSERT_EQ(render(), kResultOk);
  // The order matters as well as the set: each suite is released before the next one is acquired,
  // and the format is known before the background frame is fetched.
  const std::vector<std::string> expected = {"acquire ZR Pixel Format Suite",
                                             "getPixelFormat",
                                             "release ZR Pixel Format Suite",
                                             "acquire ZR Background Frame Suite",
                                             "getBackgroundFrame",
                                             "release ZR Background Frame Suite"};
  EXPECT_EQ(host.calls, expected);
}

TEST_F(RenderFrame, VuyaFillsWithItsOwnTransparentBlack) {
  makeFrames(20, 10);
  host.pixelFormat = PIXEL_FORMAT_VUYA;
  // On 20 x 10 this keeps x 5..15, y 2..8. The corners (0, 0) and (19, 9) therefore show the fill
  // and (10, 5) the copy; the tests below use the same crop and points.
  host.setCrop(25, 20, 25, 20);
  ASSERT_EQ(render(), kResultOk);
  EXPECT_EQ(output->pixel(0, 0), kVuyaTransparent);
  EXPECT_EQ(output->pixel(19, 9), kVuyaTransparent);
  EXPECT_EQ(output->pixel(10, 5), source->pixel(10, 5));
}

TEST_F(RenderFrame, UnansweredFormatQueryCountsAsBgra) {
  makeFrames(20, 10);
  // The suite is there but gives no format. The fill tells which one was assumed: 0 for BGRA,
  // 0x00108080 for VUYA.
  host.answerPixelFormat = false;
  host.setCrop(25, 20, 25, 20);
  ASSERT_EQ(render(), kResultOk);
  EXPECT_EQ(output->pixel(0, 0), kBgraTransparent);
  EXPECT_EQ(output->pixel(10, 5), source->pixel(10, 5));
}

TEST_F(RenderFrame, MissingPixelFormatSuiteRendersBgraAndReportsIt) {
  makeFrames(20, 10);
  host.offerPixelFormatSuite = false;
  host.setCrop(25, 20, 25, 20);
  ASSERT_EQ(render(), kResultOk);
  EXPECT_EQ(output->pixel(0, 0), kBgraTransparent);
  EXPECT_EQ(output->pixel(10, 5), source->pixel(10, 5));
  // A missing suite does not fail the render, so the message flag and text are the only sign of it
  // the host gets.
  EXPECT_NE(host.out.outFlags & kOutFlagShowErrorMessage, 0);
  EXPECT_STREQ(host.out.returnMessage, "Not able to acquire QVFX Suite.");
  expectSuitesGivenBack(host);
}

TEST_F(RenderFrame, DrawsIntoTheBackgroundFrameWithoutFilling) {
  makeFrames(20, 10);
  GuardedImage background(20, 10);
  background.fill(0xFF332211u);
  PixelBuffer backgroundBuffer = background.buffer();
  host.backgroundFrame = &backgroundBuffer;
  host.setCrop(25, 20, 25, 20);
  ASSERT_EQ(render(), kResultOk);
  // With a usable background frame the output must stay wholly untouched, not even cleared.
  EXPECT_EQ(countOther(*output, 0, 0, 20, 10, kSentinel), 0);
  // The area outside the kept region shows the background's own colour: a fill first would have
  // turned both corners transparent.
  EXPECT_EQ(background.pixel(0, 0), 0xFF332211u);
  EXPECT_EQ(background.pixel(19, 9), 0xFF332211u);
  EXPECT_EQ(background.pixel(10, 5), source->pixel(10, 5));
  expectSuitesGivenBack(host);
}

struct BackgroundAnswer {
  const char* name;
  uint32_t mode;
  bool frame;
};

void PrintTo(const BackgroundAnswer& c, std::ostream* os) { *os << c.name; }

// Covers a frame that comes with mode 1, and mode 2 without a frame: in both cases the render has
// to fall back to the output.
class IgnoredBackground : public RenderFrame,
                          public ::testing::WithParamInterface<BackgroundAnswer> {};

TEST_P(IgnoredBackground, RendersIntoTheFilledOutput) {
  makeFrames(20, 10);
  GuardedImage background(20, 10);
  background.fill(0xFF332211u);
  PixelBuffer backgroundBuffer = background.buffer();
  host.backgroundMode = GetParam().mode;
  host.backgroundFrame = GetParam().frame ? &backgroundBuffer : nullptr;
  host.setCrop(25, 20, 25, 20);
  ASSERT_EQ(render(), kResultOk);
  // Falling back includes the fill: the corner has to be cleared here, whereas a background frame
  // that is used is never filled.
  EXPECT_EQ(output->pixel(0, 0), kBgraTransparent);
  EXPECT_EQ(output->pixel(10, 5), source->pixel(10, 5));
  // The frame must stay unchanged even when the host did hand it over, as in the first case.
  EXPECT_EQ(countOther(background, 0, 0, 20, 10, 0xFF332211u), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, IgnoredBackground,
                         ::testing::Values(BackgroundAnswer{"Mode1", 1, true},
                                           BackgroundAnswer{"Mode2WithoutFrame", 2, false}),
                         CaseName());

// A source whose kept region is a grid of flat blocks and whose outside is a colour that must
// not appear: block centres land on known output positions whatever the resampling filter.
uint32_t blockColour(int32_t bx, int32_t by) {
  // Neighbouring blocks differ by 0x30 in byte 0 or by 0x40 in byte 1, far more than near()
  // allows, so a misplaced block cannot pass. Block (3, 1) is 0xFF8050B0: 0x20 + 3 * 0x30 = 0xB0
  // and 0x10 + 0x40 = 0x50.
  return 0xFF000000u | static_cast<uint32_t>(0x20 + 0x30 * bx) |
         (static_cast<uint32_t>(0x10 + 0x40 * by) << 8) | 0x00800000u;
}

void paintBlocks(GuardedImage& source, int32_t left, int32_t top, int32_t block) {
  for (int32_t y = 0; y < source.height(); ++y) {
    for (int32_t x = 0; x < source.width(); ++x) {
      // The grid is four blocks wide and two high. Only inside it are the offsets divided, so the
      // block indices stay within 0..3 and 0..1.
      const bool inside = x >= left && x < left + 4 * block && y >= top && y < top + 2 * block;
      source.setPixel(x, y,
                      inside ? blockColour((x - left) / block, (y - top) / block) : 0xFF0000FFu);
    }
  }
}

// Compares byte by byte, with one step of tolerance for the rounding of the resampling. A
// difference of the whole words would let a carry from one channel hide or fake a difference in
// the next.
bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int da = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (da < -1 || da > 1) return false;
  }
  return true;
}

TEST_F(RenderFrame, ZoomScalesTheKeptRegionOverTheWholeOutput) {
  makeFrames(200, 100);
  // Kept region x 50..150, y 10..60: 4 x 2 blocks of 25 pixels, scaled by 2 onto 200 x 100.
  paintBlocks(*source, 50, 10, 25);
  host.setCrop(25, 10, 25, 40);
  host.setZoom(true);
  ASSERT_EQ(render(), kResultOk);
  for (int32_t by = 0; by < 2; ++by) {
    for (int32_t bx = 0; bx < 4; ++bx) {
      // A block of 25 source pixels becomes 50 output pixels, so its centre lies at 25 + 50 *
      // index. The samples run from (25, 25) to (175, 75).
      const uint32_t got = output->pixel(25 + 50 * bx, 25 + 50 * by);
      EXPECT_TRUE(near(got, blockColour(bx, by)))
          << "block " << bx << "," << by << ": " << std::hex << got;
    }
  }
  // Output (3, 3) maps to about x 51.75, y 11.75 in the source, less than two pixels inside the
  // region. Bleeding from the colour outside would show here and at the opposite corner before it
  // reached any block centre.
  EXPECT_TRUE(near(output->pixel(3, 3), blockColour(0, 0))) << std::hex << output->pixel(3, 3);
  EXPECT_TRUE(near(output->pixel(196, 96), blockColour(3, 1)))
      << std::hex << output->pixel(196, 96);
  EXPECT_EQ(countOther(*output, 0, 0, 200, 100, kSentinel), 200 * 100) << "every pixel written";
  expectSuitesGivenBack(host);
}

TEST_F(RenderFrame, ZoomIgnoresEdgeFeather) {
  makeFrames(80, 40);
  host.setCrop(10, 10, 20, 20);
  host.setZoom(true);
  ASSERT_EQ(render(), kResultOk);
  // Keeps the first picture row by row, so that pixel (x, y) is found at y * 80 + x in the
  // comparison.
  std::vector<uint32_t> first;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 80; ++x) first.push_back(output->pixel(x, y));
  // Without this refill a second render that wrote nothing would leave the first picture in place
  // and pass.
  output->fill(kSentinel);
  host.setFeather(25);
  ASSERT_EQ(render(), kResultOk);
  int different = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 80; ++x) different += output->pixel(x, y) != first[y * 80 + x];
  EXPECT_EQ(different, 0);
}

TEST_F(RenderFrame, NegativeFeatherFadesInsideTheRegion) {
  makeFrames(40, 20);
  host.setCrop(25, 25, 25, 25);  // x 10..30, y 5..15
  host.setFeather(-4);
  ASSERT_EQ(render(), kResultOk);
  // Row 10 is free of the vertical fades, which take rows 5..8 and 11..14, so the values here come
  // from the left and right ramps alone. Column 10 is the first of four faded columns inside the
  // region, at 255 / 5 = 51, and column 29 mirrors it. Columns 9 and 30 lie just outside and stay
  // transparent, as a negative feather adds no band there.
  EXPECT_EQ(output->pixel(9, 10), kBgraTransparent);
  EXPECT_EQ(alphaOf(output->pixel(10, 10)), 51u);  // 0.2: the fade lies inside
  EXPECT_EQ(alphaOf(output->pixel(20, 10)), 255u);
  EXPECT_EQ(alphaOf(output->pixel(29, 10)), 51u);
  EXPECT_EQ(output->pixel(30, 10), kBgraTransparent);
}

// A frame of 4 MiB or more is written with the kernel's streaming stores. Left 0.375 % of 1920
// with pixel aspect 2/1 puts the left edge at 7.2 and the feather at 7.5 pixels: the band is
// clipped at column 0 and starts below 0 (-0.5 / 8.5), so column 0 gets alpha 0 on every row and
// column 1 the next step, 0.5 / 8.5 of 255. The output's rows are 16 bytes longer than their
// pixels, so column 0 lies on a 32-byte boundary in every other row and off it in the rest: both
// widths of streaming store meet the clipped band.
TEST(LargeFrame, ClippedFractionalBandGivesColumnZeroNoAlpha) {
  TestHost host;
  GuardedImage source(1920, 1080);
  // 7680 bytes of pixels and 16 of padding make 7696 row bytes, which is 16 modulo 32. The pixels
  // come to about 8.3 million bytes, well over the 4 MiB limit.
  GuardedImage output(1920, 1080, 1920 * 4 + 16);
  source.fill(0xFFFFFFFFu);
  output.fill(kSentinel);
  // Rows 16 bytes apart modulo 32: from a 16-byte boundary, every other row starts on 32.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(output.data()) % 16, 0u);
  host.setLayer(source.buffer());
  host.in.pixelAspect = {2, 1};
  host.setCrop(0.375, 0, 0, 0);
  host.setFeather(15);
  PixelBuffer outputBuffer = output.buffer();
  ASSERT_EQ(host.render(&outputBuffer), kResultOk);
  // All 1080 rows are counted because the rows alternate between the two alignments: a fault in
  // one store width would show in only half of them.
  int withAlpha = 0;
  for (int32_t y = 0; y < 1080; ++y) withAlpha += alphaOf(output.pixel(0, y)) != 0;
  EXPECT_EQ(withAlpha, 0) << "rows whose column 0 has alpha";
  // 0.5 / 8.5 is 1 / 17, and 255 / 17 is exactly 15. Rows 0 and 1 cover one alignment each.
  EXPECT_EQ(alphaOf(output.pixel(1, 0)), 15u);
  EXPECT_EQ(alphaOf(output.pixel(1, 1)), 15u);
}

struct SizeCase {
  const char* name;
  int32_t outputWidth, outputHeight;
  int32_t backgroundWidth, backgroundHeight;  // 0: no background frame
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class MismatchedSizes : public ::testing::TestWithParam<SizeCase> {};

// The area all buffers share is rendered; the rest of the output stays transparent black and the
// rest of a background frame as it was.
TEST_P(MismatchedSizes, RenderTheSharedAreaOnly) {
  const SizeCase& c = GetParam();
  TestHost host;
  GuardedImage input(20, 10);
  GuardedImage output(c.outputWidth, c.outputHeight);
  input.fillPattern(255);
  output.fill(kSentinel);
  // Declared outside the condition because the host keeps a pointer to the record, and the pixels
  // have to live until the render and the checks are done.
  std::unique_ptr<GuardedImage> background;
  PixelBuffer backgroundBuffer{};
  if (c.backgroundWidth > 0) {
    background = std::make_unique<GuardedImage>(c.backgroundWidth, c.backgroundHeight);
    background->fill(0xFF332211u);
    backgroundBuffer = background->buffer();
    host.backgroundFrame = &backgroundBuffer;
  }
  host.setLayer(input.buffer());
  host.setCrop(0, 0, 0, 0);
  PixelBuffer outputBuffer = output.buffer();
  ASSERT_EQ(host.render(&outputBuffer), kResultOk);

  // The render draws into the background frame when there is one and into the output otherwise;
  // the expected picture is checked in that buffer.
  GuardedImage& drawn = background ? *background : output;
  // The output's size limits the area even when a background is drawn into. For a 20 x 10 input, a
  // 12 x 6 output and a 32 x 16 background the shared area is 12 x 6; for a 26 x 7 output alone it
  // is 20 x 7.
  const int32_t sharedW = std::min({20, c.outputWidth, drawn.width()});
  const int32_t sharedH = std::min({10, c.outputHeight, drawn.height()});
  // The background is never filled, so the part outside the shared area keeps its colour, while
  // the output is cleared there.
  const uint32_t rest = background ? 0xFF332211u : kBgraTransparent;
  for (int32_t y = 0; y < drawn.height(); ++y) {
    for (int32_t x = 0; x < drawn.width(); ++x) {
      const bool shared = x < sharedW && y < sharedH;
      ASSERT_EQ(drawn.pixel(x, y), shared ? input.pixel(x, y) : rest) << x << ", " << y;
    }
  }
  if (background) {
    EXPECT_EQ(countOther(output, 0, 0, c.outputWidth, c.outputHeight, kSentinel), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Buffers, MismatchedSizes,
                         ::testing::Values(SizeCase{"LargerOutput", 30, 15, 0, 0},
                                           SizeCase{"SmallerOutput", 12, 6, 0, 0},
                                           SizeCase{"WiderShorterOutput", 26, 7, 0, 0},
                                           SizeCase{"SmallerBackground", 20, 10, 9, 4},
                                           SizeCase{"LargerBackground", 20, 10, 32, 16},
                                           SizeCase{"BackgroundLargerThanOutput", 12, 6, 32, 16}),
                         CaseName());

// Field rendering as a host does it: one interleaved frame in memory, the field buffer pointing
// at its first row and stepping over two frame rows.
struct InterleavedFrame {
  InterleavedFrame(int32_t width, int32_t frameHeight) : image(width, frameHeight) {}
  PixelBuffer field(int32_t field) const {
    // Field 1 starts at frame row 0 and any other value at row 1. A 1920 x 1080 frame gives 15360
    // row bytes and 540 rows. The record points into image, so the frame has to outlive it.
    return {image.data() + (field == 1 ? 0 : image.rowBytes()), 2 * image.rowBytes(), image.width(),
            image.height() / 2};
  }
  GuardedImage image;
};

struct FieldCase {
  const char* name;
  int32_t field;
  bool zoom;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class FieldRender : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldRender, WritesOnlyTheRowsOfTheField) {
  const FieldCase& c = GetParam();
  TestHost host;
  InterleavedFrame source(1920, 1080);
  InterleavedFrame output(1920, 1080);
  source.image.fillPattern(255);
  output.image.fill(kSentinel);
  const PixelBuffer sourceField = source.field(c.field);
  PixelBuffer outputField = output.field(c.field);
  ASSERT_EQ(sourceField.rowBytes, 15360);
  ASSERT_EQ(sourceField.height, 540);
  host.setLayer(sourceField);
  // The host states the frame's full height here, while the layer's record has only the field's
  // 540 rows.
  host.in.height = 1080;
  host.in.field = c.field;
  host.in.downsampleY = {1, 2};
  host.setCrop(10, 0, 20, 50);
  host.setZoom(c.zoom);
  ASSERT_EQ(host.render(&outputField), kResultOk);

  const int32_t firstFieldRow = c.field == 1 ? 0 : 1;
  // Starts on the other field's first row: 1 for the even field, 0 for the odd one. These rows
  // share the memory with the field being drawn, so a wrong row step would overwrite their
  // sentinels.
  for (int32_t y = 1 - firstFieldRow; y < 1080; y += 2) {
    ASSERT_EQ(countOther(output.image, 0, y, 1920, y + 1, kSentinel), 0) << "other field row " << y;
  }
  if (c.zoom) {
    // For the zoom it is enough that each pixel of the field's own rows lost its sentinel; the
    // checks of the copied region below do not apply to a scaled picture.
    for (int32_t y = firstFieldRow; y < 1080; y += 2)
      ASSERT_EQ(countOther(output.image, 0, y, 1920, y + 1, kSentinel), 1920) << "row " << y;
    return;
  }
  for (int32_t y = firstFieldRow; y < 540; y += 2) {
    // The kept region is in frame coordinates, x 192..1536 and y 0..540. The step of 97 samples 14
    // columns a row, from 192 to 1453.
    for (int32_t x = 192; x < 1536; x += 97) {
      ASSERT_EQ(output.image.pixel(x, y), source.image.pixel(x, y)) << x << ", " << y;
    }
  }
  EXPECT_EQ(output.image.pixel(191, firstFieldRow), kBgraTransparent);
  EXPECT_EQ(output.image.pixel(1536, firstFieldRow), kBgraTransparent);
  // Frame row 541 is below the kept region and belongs to the odd field. Rendering that field
  // clears it, so no pixel differs from transparent black; rendering the even field leaves its
  // sentinels, so all 1920 differ.
  EXPECT_EQ(countOther(output.image, 0, 541, 1920, 542, kBgraTransparent), c.field == 1 ? 1920 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldRender,
                         ::testing::Values(FieldCase{"EvenField", 1, false},
                                           FieldCase{"OddField", 2, false},
                                           FieldCase{"OddFieldZoom", 2, true},
                                           FieldCase{"EvenFieldZoom", 1, true}),
                         CaseName());

TEST(FieldRenderLastRow, OddFieldKeepsTheFillOrTheBackgroundInItsLastRow) {
  for (const bool useBackground : {false, true}) {
    TestHost host;
    InterleavedFrame source(8, 12);
    InterleavedFrame output(8, 12);
    InterleavedFrame background(8, 12);
    source.image.fillPattern(255);
    output.image.fill(kSentinel);
    background.image.fill(0xFF332211u);
    const PixelBuffer sourceField = source.field(2);
    PixelBuffer outputField = output.field(2);
    PixelBuffer backgroundField = background.field(2);
    if (useBackground) host.backgroundFrame = &backgroundField;
    host.setLayer(sourceField);
    host.in.height = 12;
    host.in.field = 2;
    // The field's 6 rows stand for 12 frame rows, so the vertical downsampling is 1/2.
    host.in.downsampleY = {1, 2};
    host.setCrop(0, 0, 0, 0);
    ASSERT_EQ(host.render(&outputField), kResultOk);
    const GuardedImage& drawn = useBackground ? background.image : output.image;
    // Nothing is cropped, yet only frame rows 1, 3, 5, 7 and 9 are expected to hold the source.
    // Column 4 stands for the whole row.
    for (int32_t y = 1; y < 11; y += 2)
      EXPECT_EQ(drawn.pixel(4, y), source.image.pixel(4, y)) << useBackground << " row " << y;
    // Row 11 is the odd field's last row and is not drawn into: it shows the cleared output, or
    // the background's own colour when a background frame is used.
    EXPECT_EQ(drawn.pixel(4, 11), useBackground ? 0xFF332211u : kBgraTransparent) << useBackground;
  }
}

}  // namespace
}  // namespace crop::test
