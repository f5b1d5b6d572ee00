// Hostile geometry: edges and feather widths far outside what a sane host produces (as a stored
// project or a broken host can hand over), buffers against inaccessible pages. Any access past
// the area faults; the sanitizer build also catches undefined conversions and arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>

#include "case_name.h"
#include "feathered_crop.h"
#include "guarded_image.h"
#include "render_frame.h"
#include "test_host.h"

namespace crop::test {
namespace {

// Marks a pixel as not written. The tests compare whole pixels with it, so it has to be a value
// the kernel is not expected to produce.
constexpr uint32_t kSentinel = 0x5A5A5A5Au;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

template <typename T>
T pick(std::mt19937& rng, std::initializer_list<T> values) {
  return values.begin()[std::uniform_int_distribution<size_t>(0, values.size() - 1)(rng)];
}

// Seven draws in ten are fractional positions up to four pixels outside the area, one in ten is a
// whole position, and two in ten are non-finite or huge. 16777216 is 2^24, past which a float
// cannot hold every integer, and 2147483520 is the largest float below 2^31.
float anyPosition(std::mt19937& rng, int32_t extent) {
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
      return pick(rng, {kNaN, kInf, -kInf});
    case 1:
      return pick(rng, {1e30f, -1e30f, 3e9f, -3e9f, 2147483520.0f, -2147483648.0f, 16777216.0f});
    case 2:  // whole positions
      return static_cast<float>(std::uniform_int_distribution<int>(-3, extent + 3)(rng));
    default:
      return std::uniform_real_distribution<float>(-4.0f, static_cast<float>(extent) + 4.0f)(rng);
  }
}

// Positive widths fade outwards and negative ones inwards. Seven draws in ten are ordinary widths
// up to 8, one is no feather, and two are non-finite or far wider than the area.
float anyFeather(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
      return pick(rng, {kNaN, kInf, -kInf, 1e30f, -1e30f});
    case 1:
      return pick(rng, {30000.0f, -30000.0f, 1.6e7f, -1.6e7f, 3e9f, -3e9f});
    case 2:
      return 0.0f;
    default:
      return std::uniform_real_distribution<float>(-8.0f, 8.0f)(rng);
  }
}

// For width 5 a row takes 20 to 32 bytes in steps of 4. About three in ten come out negative,
// which describes a bottom-up buffer.
int32_t anyRowBytes(std::mt19937& rng, int32_t width) {
  const int32_t padded = 4 * width + 4 * std::uniform_int_distribution<int32_t>(0, 3)(rng);
  return std::bernoulli_distribution(0.3)(rng) ? -padded : padded;
}

// Mode 0 takes all rows, mode 1 the even ones and any other value the odd ones, so the hostile
// mode 5 counts as odd.
bool rowOfField(int32_t fieldMode, int32_t y) {
  if (fieldMode == 0) return true;
  return fieldMode == 1 ? y % 2 == 0 : y % 2 != 0;
}

TEST(FeatheredCropHardening, HostileEdgesAndFeathersStayInsideTheArea) {
  // A fixed seed gives the same cases on each run with the same library, so a failing iteration
  // can be repeated.
  std::mt19937 rng(20240611);
  for (int iteration = 0; iteration < 4000; ++iteration) {
    const int32_t width = std::uniform_int_distribution<int32_t>(1, 20)(rng);
    const int32_t height = std::uniform_int_distribution<int32_t>(1, 20)(rng);
    const int32_t fieldMode = pick(rng, {0, 0, 1, 2, 5});
    // The inaccessible page sits after the end or before the start, drawn at random so that
    // overruns in both directions can be caught over the iterations.
    const auto guard = [&] {
      return std::bernoulli_distribution(0.5)(rng) ? GuardedImage::Guard::AfterEnd
                                                   : GuardedImage::Guard::BeforeStart;
    };
    GuardedImage source(width, height, anyRowBytes(rng, width), guard());
    GuardedImage destination(width, height, anyRowBytes(rng, width), guard());
    source.fillPattern(255);
    // From here a stray write to the source faults instead of passing unnoticed.
    source.protectReadOnly();
    destination.fill(kSentinel);
    const float left = anyPosition(rng, width);
    const float top = anyPosition(rng, height);
    const float right = anyPosition(rng, width);
    const float bottom = anyPosition(rng, height);
    const float featherX = anyFeather(rng);
    const float featherY = anyFeather(rng);
    SCOPED_TRACE(testing::Message()
                 << "iteration " << iteration << ": " << width << "x" << height << " field "
                 << fieldMode << " edges " << left << " " << top << " " << right << " " << bottom
                 << " feather " << featherX << " " << featherY);

    copyFeatheredCrop(source.data(), source.rowBytes(), destination.data(), destination.rowBytes(),
                      fieldMode, left, top, right, bottom, width, height, featherX, featherY);

    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t written = destination.pixel(x, y);
        // With edges like these the test does not predict which pixels are drawn, only that drawn
        // ones lie in the field and keep their three colour bytes.
        if (written == kSentinel) continue;
        ASSERT_TRUE(rowOfField(fieldMode, y)) << "row " << y << " is not of the field";
        ASSERT_EQ(written & 0xFFFFFFu, source.pixel(x, y) & 0xFFFFFFu) << x << ", " << y;
      }
    }
  }
}

TEST(FeatheredCropHardening, DegenerateAreasTouchNothing) {
  GuardedImage empty(0, 0);  // data points at an inaccessible page
  // There is nothing to assert: the calls pass if they return without a fault. The smallest
  // int32_t would overflow if negated or multiplied by four.
  const struct {
    int32_t width;
    int32_t height;
  } areas[] = {{0, 5}, {5, 0}, {-3, 5}, {5, -3}, {std::numeric_limits<int32_t>::min(), 1}};
  for (const auto& area : areas) {
    copyFeatheredCrop(empty.data(), 20, empty.data(), 20, 0, 0.0f, 0.0f, 5.0f, 5.0f, area.width,
                      area.height, 2.0f, 2.0f);
  }
  GuardedImage image(4, 4);
  // One null pointer at a time, next to a usable image, so that each is exercised alone.
  copyFeatheredCrop(nullptr, 16, image.data(), 16, 0, 0.0f, 0.0f, 4.0f, 4.0f, 4, 4, 0.0f, 0.0f);
  copyFeatheredCrop(image.data(), 16, nullptr, 16, 0, 0.0f, 0.0f, 4.0f, 4.0f, 4, 4, 0.0f, 0.0f);
}

// --- renderFrame with hostile records ------------------------------------------------------------

struct Frames {
  Frames(int32_t width, int32_t height, int32_t rowBytes, GuardedImage::Guard guard)
      : image(width, height, rowBytes, guard) {}
  GuardedImage image;
};

TEST(RenderFrameHardening, OutOfRangeParametersAndMismatchedBuffers) {
  std::mt19937 rng(777);
  for (int iteration = 0; iteration < 1500; ++iteration) {
    TestHost host;
    const auto dimension = [&] { return std::uniform_int_distribution<int32_t>(1, 24)(rng); };
    const auto guard = [&] {
      return std::bernoulli_distribution(0.5)(rng) ? GuardedImage::Guard::AfterEnd
                                                   : GuardedImage::Guard::BeforeStart;
    };
    const int32_t field = pick(rng, {0, 0, 1, 2, -7});
    // Field buffers step over two frame rows, as a host's do.
    const auto rowBytesFor = [&](int32_t width) {
      // The sign survives the doubling, so bottom-up field buffers occur too: width 5 without
      // padding gives 40 or -40.
      const int32_t rowBytes = anyRowBytes(rng, width);
      return field != 0 ? 2 * rowBytes : rowBytes;
    };
    const int32_t inW = dimension(), inH = dimension();
    const int32_t outW = std::bernoulli_distribution(0.5)(rng) ? inW : dimension();
    const int32_t outH = std::bernoulli_distribution(0.5)(rng) ? inH : dimension();
    GuardedImage input(inW, inH, rowBytesFor(inW), guard());
    GuardedImage output(outW, outH, rowBytesFor(outW), guard());
    std::unique_ptr<GuardedImage> background;
    // Declared outside the if because the host keeps its address until the render call.
    PixelBuffer backgroundBuffer{};
    if (std::bernoulli_distribution(0.3)(rng)) {
      const int32_t bgW = dimension(), bgH = dimension();
      background = std::make_unique<GuardedImage>(bgW, bgH, rowBytesFor(bgW), guard());
      background->fill(0xFF332211u);
      backgroundBuffer = background->buffer();
      host.backgroundFrame = &backgroundBuffer;
    }
    input.fillPattern(255);
    input.protectReadOnly();
    output.fill(kSentinel);

    host.setLayer(input.buffer());
    // The record's frame size is drawn apart from the real buffer size, so it may be double, zero,
    // negative or 2^30; the render must stay within what the buffers hold.
    host.in.width = pick(rng, {inW, inW * 2, 0, -5, 1 << 30});
    host.in.height = pick(rng, {inH, inH * 2, 0, -5, 1 << 30});
    host.in.field = field;
    // Includes zero and negative numerators and zero denominators, so plain division would give
    // infinity, NaN or a flipped sign.
    const auto anyRatio = [&]() -> Ratio {
      return pick(
          rng, {Ratio{1, 1}, Ratio{1, 2}, Ratio{0, 1}, Ratio{1, 0}, Ratio{0, 0}, Ratio{-1, 1},
                Ratio{7, 3}, Ratio{1, 4294967295u}, Ratio{std::numeric_limits<int32_t>::max(), 1}});
    };
    host.in.downsampleX = anyRatio();
    host.in.downsampleY = anyRatio();
    host.in.pixelAspect = anyRatio();
    host.in.sourceOriginX = pick(rng, {0, 3, -4, 1000000000, std::numeric_limits<int32_t>::min()});
    host.in.sourceOriginY = pick(rng, {0, 3, -4, 1000000000, std::numeric_limits<int32_t>::max()});
    // Mixes ordinary percentages with negative ones, ones above 100 and the raw limits of the
    // 32-bit value.
    for (int i = 1; i <= 4; ++i) {
      host.param(i).u.value =
          pick(rng, {percent(0), percent(10), percent(33.3), percent(49.99), percent(-50),
                     percent(150), percent(30000), std::numeric_limits<int32_t>::max(),
                     std::numeric_limits<int32_t>::min()});
    }
    host.setZoom(std::bernoulli_distribution(0.4)(rng));
    host.setFeather(pick(rng, {0, 4, -4, 100, 30000, -30000, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()}));
    host.pixelFormat = pick(rng, {PIXEL_FORMAT_BGRA, PIXEL_FORMAT_VUYA});
    SCOPED_TRACE(testing::Message() << "iteration " << iteration);

    PixelBuffer outputBuffer = output.buffer();
    // Odd parameters are no error to the host: the result must be OK and, on the next line,
    // whatever the host counts as held must be back at zero.
    ASSERT_EQ(host.render(&outputBuffer), kResultOk);
    for (const auto& [name, count] : host.held) ASSERT_EQ(count, 0) << name;

    // Outside the shared area the output keeps the fill (or is untouched when drawing into a
    // background), and a background keeps its content. The zoom covers the output whatever the
    // input's size.
    const bool zoom = host.param(5).u.value != 0;
    // With inW 10, outW 16 and a background 12 wide, the plain crop shares min(10, 12) = 10
    // columns and the zoom min(16, 12) = 12.
    const int32_t sharedW =
        std::min(zoom ? outW : inW, background ? std::min(outW, background->width()) : outW);
    const int32_t sharedH =
        std::min(zoom ? outH : inH, background ? std::min(outH, background->height()) : outH);
    // Black with zero alpha: in VUYA that is luma 0x10 with both chroma bytes at their neutral
    // 0x80, not all zeros.
    const uint32_t transparent = host.pixelFormat == PIXEL_FORMAT_VUYA ? 0x00108080u : 0u;
    for (int32_t y = 0; y < outH; ++y) {
      for (int32_t x = 0; x < outW; ++x) {
        // With a background the whole output is checked, since nothing may be drawn there. Without
        // one, the shared part is skipped because its pixels depend on the crop.
        if (x < sharedW && y < sharedH && !background) continue;
        ASSERT_EQ(output.pixel(x, y), background ? kSentinel : transparent) << x << ", " << y;
      }
    }
    if (background) {
      for (int32_t y = 0; y < background->height(); ++y) {
        for (int32_t x = 0; x < background->width(); ++x) {
          if (x >= sharedW || y >= sharedH) {
            ASSERT_EQ(background->pixel(x, y), 0xFF332211u) << x << ", " << y;
          }
        }
      }
    }
  }
}

struct DegenerateCase {
  const char* name;
  bool nullInputData;
  int32_t inputWidth;
  int32_t outputHeight;
  bool degenerateBackground;
  bool outputWritten;  // false: the output cannot be written at all
};

// GoogleTest finds this by overload lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

class RenderFrameDegenerate : public ::testing::TestWithParam<DegenerateCase> {};

// Whatever cannot be drawn, a usable output is written in full (transparent black where nothing
// can be drawn); an unusable background frame is no offer.
TEST_P(RenderFrameDegenerate, WritesTheWholeUsableOutput) {
  const DegenerateCase& c = GetParam();
  TestHost host;
  GuardedImage input(8, 8);
  GuardedImage output(8, 8);
  GuardedImage nowhere(0, 0);  // any access to its data faults
  input.fillPattern(255);
  output.fill(kSentinel);
  // Only the record is altered below; the 8 by 8 pixels behind it stay valid, so the renderer has
  // to judge the input by its record.
  PixelBuffer layer = input.buffer();
  if (c.nullInputData) layer.data = nullptr;
  layer.width = c.inputWidth;
  host.setLayer(layer);
  host.in.width = 8;
  host.in.height = 8;
  PixelBuffer outputBuffer = output.buffer();
  outputBuffer.height = c.outputHeight;
  // Its data lies on an inaccessible page, so drawing into this frame would fault.
  PixelBuffer background{nowhere.data(), 32, 0, 8};
  if (c.degenerateBackground) host.backgroundFrame = &background;
  host.setCrop(10, 10, 10, 10);
  host.setFeather(2);
  EXPECT_EQ(host.render(&outputBuffer), kResultOk);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      // Any value but the fill counts as written, so this checks coverage and not the pixel
      // values.
      if (c.outputWritten) {
        ASSERT_NE(output.pixel(x, y), kSentinel) << x << ", " << y;
      } else {
        ASSERT_EQ(output.pixel(x, y), kSentinel) << x << ", " << y;
      }
    }
  }
  for (const auto& [name, count] : host.held) EXPECT_EQ(count, 0) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, RenderFrameDegenerate,
    ::testing::Values(DegenerateCase{"NullInputData", true, 8, 8, false, true},
                      DegenerateCase{"ZeroWidthInput", false, 0, 8, false, true},
                      DegenerateCase{"NegativeWidthInput", false, -8, 8, false, true},
                      DegenerateCase{"ZeroHeightOutput", false, 8, 0, false, false},
                      DegenerateCase{"EmptyBackground", false, 8, 8, true, true}),
    CaseName());

TEST(RenderFrameHardening, NullRecordsReturnWithoutTouchingAnything) {
  TestHost host;
  GuardedImage output(4, 4);
  output.fill(kSentinel);
  PixelBuffer outputBuffer = output.buffer();
  EXPECT_EQ(renderFrame(&host.in, &host.out, nullptr, &outputBuffer), kResultOk);
  EXPECT_EQ(renderFrame(nullptr, &host.out, nullptr, &outputBuffer), kResultOk);
  // The output is valid in both calls, so its unchanged first pixel and the empty call log show
  // that neither drawing nor a host call came before the return.
  EXPECT_EQ(output.pixel(0, 0), kSentinel);
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace crop::test
