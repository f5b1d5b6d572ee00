/*
 * Checks the conversions between RGBA and the two pixel formats, first on single colours and then
 * on byte arrays. Known colours fix the forward conversion, and a round trip over a colour grid
 * bounds the loss of going there and back. The array tests fix the byte order in memory.
 */
#include "yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace fxhost::test {
namespace {

struct KnownColour {
  const char* name;
  Rgba rgb;
  // Initialised in the order v, u, y, a, so red's {240, 90, 81, 7} means y = 81.
  Vuya vuya;
};

// Names the case in test listings.
void PrintTo(const KnownColour& c, std::ostream* os) { *os << c.name; }

class VuyaKnownColourTest : public ::testing::TestWithParam<KnownColour> {};

// The BT.601 video-range values every reference table gives.
TEST_P(VuyaKnownColourTest, MatchesTheStandard) {
  const KnownColour& c = GetParam();
  const Vuya v = rgbaToVuya(c.rgb);
  EXPECT_EQ(v.y, c.vuya.y);
  EXPECT_EQ(v.u, c.vuya.u);
  EXPECT_EQ(v.v, c.vuya.v);
  // Alpha is compared with the input's own, since conversion must pass it through unchanged.
  EXPECT_EQ(v.a, c.rgb.a);
}

INSTANTIATE_TEST_SUITE_P(
    Colours, VuyaKnownColourTest,
    ::testing::Values(KnownColour{"black", {0, 0, 0, 0}, {128, 128, 16, 0}},
                      KnownColour{"white", {255, 255, 255, 255}, {128, 128, 235, 255}},
                      KnownColour{"red", {255, 0, 0, 7}, {240, 90, 81, 7}},
                      KnownColour{"green", {0, 255, 0, 255}, {34, 54, 145, 255}},
                      KnownColour{"blue", {0, 0, 255, 255}, {110, 240, 41, 255}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Steps of 5 include both 0 and 255 and give 52 levels per channel, 140608 colours in all.
// Rounding to 8 bits loses a little, so up to two levels of error are accepted, but alpha must
// return exactly.
TEST(VuyaTest, RoundTripStaysWithinTwoLevels) {
  int worst = 0;
  for (int r = 0; r < 256; r += 5) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 5) {
        const Rgba in{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
                      200};
        const Rgba out = vuyaToRgba(rgbaToVuya(in));
        worst = std::max({worst, std::abs(out.r - r), std::abs(out.g - g), std::abs(out.b - b)});
        ASSERT_EQ(out.a, 200);
      }
    }
  }
  EXPECT_LE(worst, 2);
}

// Two pixels, so a swap that handles just the first would show.
TEST(PixelFormatBytesTest, BgraIsAByteReorderOnly) {
  const uint8_t rgba[8] = {1, 2, 3, 4, 250, 251, 252, 253};
  uint8_t bgra[8];
  rgbaToFormat(rgba, bgra, 2, PIXEL_FORMAT_BGRA);
  const uint8_t expected[8] = {3, 2, 1, 4, 252, 251, 250, 253};
  EXPECT_EQ(0, std::memcmp(bgra, expected, 8));
  uint8_t back[8];
  formatToRgba(bgra, back, 2, PIXEL_FORMAT_BGRA);
  EXPECT_EQ(0, std::memcmp(back, rgba, 8));
}

TEST(PixelFormatBytesTest, VuyaBytesAreInMemoryOrder) {
  const uint8_t white[4] = {255, 255, 255, 9};
  uint8_t vuya[4];
  rgbaToFormat(white, vuya, 1, PIXEL_FORMAT_VUYA);
  const uint8_t expected[4] = {128, 128, 235, 9};
  EXPECT_EQ(0, std::memcmp(vuya, expected, 4));
}

}  // namespace
}  // namespace fxhost::test
