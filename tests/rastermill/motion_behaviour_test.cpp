// What RM_Motion does for the Crop effect: exact placement, smooth sub-pixel motion, no colour
// bleeding from transparent pixels, both row orders, and field rendering.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "rastermill.h"
#include "test_images.h"

namespace {

using rmtest::cropCall;
using rmtest::MotionCall;
using rmtest::motionTopDown;
using rmtest::Picture;
using rmtest::Region;

void setPixel(Picture& p, int32_t x, int32_t row, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t a) {
  uint8_t* d = p.pixel(x, row);
  d[0] = b0;
  d[1] = b1;
  d[2] = b2;
  d[3] = a;
}

TEST(MotionIdentity, WholePixelRegionAtScaleOneIsACopy) {
  for (int32_t format : {RM_FORMAT_BGRA, RM_FORMAT_VUYA}) {
    std::mt19937 rng(static_cast<uint32_t>(format));
    Picture src(37, 23, 8);
    rmtest::fillRandom(src, rng, 1, 255);
    Picture dst(29, 17, 4, 0xEE);
    const MotionCall call = cropCall({3, 2, 32, 19}, src.width, src.height, 29, 17);
    EXPECT_EQ(call.scale.x, 1.0f);
    EXPECT_EQ(call.scale.y, 1.0f);
    ASSERT_EQ(motionTopDown(src, dst, format, RM_FIELD_NONE, call), RM_OK);
    for (int32_t row = 0; row < dst.height; ++row) {
      for (int32_t x = 0; x < dst.width; ++x) {
        ASSERT_EQ(std::memcmp(dst.pixel(x, row), src.pixel(x + 3, row + 2), 4), 0)
            << x << "," << row;
      }
    }
  }
}

TEST(MotionIdentity, TransparentPixelsBecomeTransparentBlack) {
  Picture src(4, 2);
  for (int32_t x = 0; x < 4; ++x) {
    setPixel(src, x, 0, 10, 20, 30, 0);  // colour under zero alpha
    setPixel(src, x, 1, 40, 50, 60, 255);
  }
  Picture dst(4, 2, 0, 0xEE);
  const MotionCall call = cropCall({0, 0, 4, 2}, 4, 2, 4, 2);
  ASSERT_EQ(motionTopDown(src, dst, RM_FORMAT_VUYA, RM_FIELD_NONE, call), RM_OK);
  const uint8_t clearVuya[4] = {128, 128, 16, 0};
  EXPECT_EQ(std::memcmp(dst.pixel(2, 0), clearVuya, 4), 0);
  EXPECT_EQ(std::memcmp(dst.pixel(2, 1), src.pixel(2, 1), 4), 0);
  ASSERT_EQ(motionTopDown(src, dst, RM_FORMAT_BGRA, RM_FIELD_NONE, call), RM_OK);
  const uint8_t clearBgra[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(dst.pixel(1, 0), clearBgra, 4), 0);
}

TEST(MotionUpscale, CheckerAtTwiceTheSize) {
  const int32_t w = 8;
  const int32_t h = 6;
  Picture src(w, h);
  auto value = [](int32_t x, int32_t row) { return ((x + row) % 2) ? 255.0 : 0.0; };
  for (int32_t row = 0; row < h; ++row) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>(value(x, row));
      setPixel(src, x, row, v, v, v, 255);
    }
  }
  Picture dst(2 * w, 2 * h);
  const MotionCall call = cropCall({0, 0, w, h}, w, h, 2 * w, 2 * h);
  ASSERT_EQ(motionTopDown(src, dst, RM_FORMAT_BGRA, RM_FIELD_NONE, call), RM_OK);
  // Destination pixel 2k sits a quarter pixel before source pixel k, 2k + 1 a quarter after:
  // weights 1/4 and 3/4 with the neighbour on that side, clamped at the edges.
  auto taps = [](int32_t d, int32_t n, int32_t* i0, int32_t* i1, double* w1) {
    const int32_t k = d / 2;
    *i0 = k;
    *i1 = d % 2 ? k + 1 : k - 1;
    *w1 = 0.25;
    if (*i1 < 0) *i1 = 0;
    if (*i1 >= n) *i1 = n - 1;
  };
  for (int32_t row = 0; row < 2 * h; ++row) {
    for (int32_t x = 0; x < 2 * w; ++x) {
      int32_t x0, x1, y0, y1;
      double wx, wy;
      taps(x, w, &x0, &x1, &wx);
      taps(row, h, &y0, &y1, &wy);
      const double expected = (1 - wx) * (1 - wy) * value(x0, y0) + wx * (1 - wy) * value(x1, y0) +
                              (1 - wx) * wy * value(x0, y1) + wx * wy * value(x1, y1);
      const uint8_t* p = dst.pixel(x, row);
      ASSERT_EQ(p[3], 255);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(p[k], static_cast<int>(expected + 0.5)) << x << "," << row;
      }
    }
  }
  // Spot values: 9/16 + 1/16 of 255 is 159.375, 6/16 of it 95.625, an edge 3/4 191.25.
  EXPECT_EQ(dst.pixel(2, 2)[0], 96);   // own pixel (1, 1) black
  EXPECT_EQ(dst.pixel(2, 4)[0], 159);  // own pixel (1, 2) white
  EXPECT_EQ(dst.pixel(2, 0)[0], 191);  // top row: white (1, 0) with a quarter of black
  EXPECT_EQ(dst.pixel(4, 0)[0], 64);   // black (2, 0) with a quarter of white
}

// An opaque picture with a vertical edge: black left of column 10, white from it on.
Picture edgePicture(bool vertical) {
  Picture src(30, 30);
  for (int32_t row = 0; row < 30; ++row) {
    for (int32_t x = 0; x < 30; ++x) {
      const uint8_t v = (vertical ? x : row) >= 10 ? 255 : 0;
      setPixel(src, x, row, v, v, v, 255);
    }
  }
  return src;
}

TEST(MotionSubPixel, ACropEdgeMovingByATenthGlides) {
  for (bool vertical : {true, false}) {
    const Picture src = edgePicture(vertical);
    std::vector<int> values;
    for (int step = 0; step <= 10; ++step) {
      const double edge = 5.0 + 0.1 * step;
      // A fixed 20-pixel region whose left (or top) edge moves from 5 to 6 at scale 1.
      const Region region =
          vertical ? Region{edge, 3.0, edge + 20.0, 23.0} : Region{3.0, edge, 23.0, edge + 20.0};
      Picture dst(20, 20);
      ASSERT_EQ(
          motionTopDown(src, dst, RM_FORMAT_BGRA, RM_FIELD_NONE, cropCall(region, 30, 30, 20, 20)),
          RM_OK);
      // Destination pixel 4 samples source position edge + 4, between pixels 9 and 10.
      values.push_back(vertical ? dst.pixel(4, 7)[1] : dst.pixel(7, 4)[1]);
    }
    for (int step = 0; step <= 10; ++step) {
      EXPECT_NEAR(values[static_cast<size_t>(step)], 25.5 * step, 1.0) << step;
      if (step > 0) {
        EXPECT_GT(values[static_cast<size_t>(step)], values[static_cast<size_t>(step) - 1]);
      }
    }
  }
}

TEST(MotionSubPixel, AShiftedPictureMovesAsAWhole) {
  // The same shift of origin moves every destination pixel by the same sub-pixel amount: a
  // ramp shifted by 0.3 pixel reads 0.3 of a step higher everywhere inside.
  Picture src(40, 3);
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t x = 0; x < 40; ++x) setPixel(src, x, row, uint8_t(x * 6), 0, 0, 255);
  }
  Picture a(30, 3);
  Picture b(30, 3);
  ASSERT_EQ(motionTopDown(src, a, RM_FORMAT_BGRA, 0, cropCall({4.0, 0, 34.0, 3}, 40, 3, 30, 3)),
            RM_OK);
  ASSERT_EQ(motionTopDown(src, b, RM_FORMAT_BGRA, 0, cropCall({4.3, 0, 34.3, 3}, 40, 3, 30, 3)),
            RM_OK);
  for (int32_t x = 0; x < 30; ++x) {
    EXPECT_EQ(a.pixel(x, 1)[0], (x + 4) * 6);
    EXPECT_NEAR(b.pixel(x, 1)[0], (x + 4.3) * 6, 0.51);
  }
}

TEST(MotionAlpha, TransparentPixelsLendNoColour) {
  // Opaque red next to transparent green, magnified 4 times: the fade is in alpha only.
  Picture src(2, 1);
  setPixel(src, 0, 0, 0, 0, 255, 255);  // bgra red
  setPixel(src, 1, 0, 0, 255, 0, 0);    // transparent green
  Picture dst(8, 1);
  ASSERT_EQ(motionTopDown(src, dst, RM_FORMAT_BGRA, 0, cropCall({0, 0, 2, 1}, 2, 1, 8, 1)), RM_OK);
  int previousAlpha = 256;
  for (int32_t x = 0; x < 8; ++x) {
    const uint8_t* p = dst.pixel(x, 0);
    EXPECT_LE(p[3], previousAlpha);
    previousAlpha = p[3];
    if (p[3] > 0) {
      EXPECT_EQ(p[0], 0) << x;
      EXPECT_EQ(p[1], 0) << x;  // no green
      EXPECT_EQ(p[2], 255) << x;
    }
  }
  EXPECT_EQ(dst.pixel(0, 0)[3], 255);
  EXPECT_GT(dst.pixel(4, 0)[3], 0);
  EXPECT_LT(dst.pixel(4, 0)[3], 255);
  EXPECT_EQ(dst.pixel(7, 0)[3], 0);
}

TEST(MotionAlpha, OneOpaquePixelInTransparentSurroundings) {
  for (int32_t format : {RM_FORMAT_BGRA, RM_FORMAT_VUYA}) {
    Picture src(5, 5);
    for (int32_t row = 0; row < 5; ++row) {
      for (int32_t x = 0; x < 5; ++x) setPixel(src, x, row, 16, 235, 16, 0);
    }
    setPixel(src, 2, 2, 90, 240, 81, 255);
    for (double scale : {3.0, 0.6}) {
      const int32_t out = static_cast<int32_t>(5 * scale);
      Picture dst(out, out);
      ASSERT_EQ(motionTopDown(src, dst, format, 0, cropCall({0, 0, 5, 5}, 5, 5, out, out)), RM_OK);
      for (int32_t row = 0; row < out; ++row) {
        for (int32_t x = 0; x < out; ++x) {
          const uint8_t* p = dst.pixel(x, row);
          if (p[3] == 0) continue;
          EXPECT_EQ(p[0], 90);
          EXPECT_EQ(p[1], 240);
          EXPECT_EQ(p[2], 81);
        }
      }
    }
  }
}

// The same picture as a bottom-up buffer: the picture's bottom row first in memory.
std::vector<uint8_t> bottomUp(const Picture& p) {
  std::vector<uint8_t> out(p.bytes.size());
  for (int32_t row = 0; row < p.height; ++row) {
    std::memcpy(out.data() + static_cast<size_t>(p.height - 1 - row) * p.stride, p.pixel(0, row),
                static_cast<size_t>(p.stride));
  }
  return out;
}

TEST(MotionRowOrder, BottomUpAndTopDownGiveTheSamePicture) {
  std::mt19937 rng(3);
  Picture src(41, 27, 12);
  rmtest::fillRandom(src, rng);
  const std::vector<uint8_t> srcUp = bottomUp(src);
  for (int32_t fieldMode : {0, 1, 2}) {
    for (const Region& region :
         {Region{3.3, 2.7, 30.1, 25.9}, Region{0, 0, 41, 27}, Region{-5.5, 4.0, 20.0, 40.0}}) {
      Picture expected(33, 31, 4, 0x11);
      const MotionCall call = cropCall(region, 41, 27, 33, 31);
      ASSERT_EQ(motionTopDown(src, expected, RM_FORMAT_BGRA, fieldMode, call), RM_OK);

      // Source bottom-up (positive row bytes), destination top-down.
      Picture dstDown(33, 31, 4, 0x11);
      ASSERT_EQ(rmtest::callMotion(srcUp.data(), src.stride, 41, 27, dstDown.lastRow(),
                                   dstDown.upRowBytes(), 33, 31, RM_FORMAT_BGRA, fieldMode, call),
                RM_OK);
      EXPECT_EQ(dstDown.bytes, expected.bytes);

      // Both bottom-up.
      Picture dstUpStore(33, 31, 4, 0x11);
      std::vector<uint8_t> dstUp = bottomUp(dstUpStore);
      ASSERT_EQ(rmtest::callMotion(srcUp.data(), src.stride, 41, 27, dstUp.data(),
                                   dstUpStore.stride, 33, 31, RM_FORMAT_BGRA, fieldMode, call),
                RM_OK);
      EXPECT_EQ(dstUp, bottomUp(expected));
    }
  }
}

TEST(MotionFields, OnlyTheFieldsRowsAreWritten) {
  std::mt19937 rng(5);
  Picture src(23, 18);
  rmtest::fillRandom(src, rng);
  for (int32_t fieldMode : {1, 2}) {
    const MotionCall call = cropCall({1.5, 2.25, 20.0, 15.5}, 23, 18, 19, 17);
    Picture a(19, 17, 3, 0x00);
    Picture b(19, 17, 3, 0xFF);
    ASSERT_EQ(motionTopDown(src, a, RM_FORMAT_VUYA, fieldMode, call), RM_OK);
    ASSERT_EQ(motionTopDown(src, b, RM_FORMAT_VUYA, fieldMode, call), RM_OK);
    for (int32_t row = 0; row < 17; ++row) {
      const bool field = rmtest::inField(fieldMode, row);
      for (int32_t x = 0; x < 19; ++x) {
        for (int k = 0; k < 4; ++k) {
          if (field) {
            ASSERT_EQ(a.pixel(x, row)[k], b.pixel(x, row)[k]) << "unwritten " << x << "," << row;
          } else {
            ASSERT_EQ(a.pixel(x, row)[k], 0x00) << "written " << x << "," << row;
            ASSERT_EQ(b.pixel(x, row)[k], 0xFF) << "written " << x << "," << row;
          }
        }
      }
    }
  }
}

TEST(MotionFields, OnlyTheFieldsRowsAreRead) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> low(0, 100);
  for (int32_t fieldMode : {1, 2}) {
    Picture src(17, 21);
    for (int32_t row = 0; row < 21; ++row) {
      for (int32_t x = 0; x < 17; ++x) {
        if (rmtest::inField(fieldMode, row)) {
          setPixel(src, x, row, uint8_t(low(rng)), uint8_t(low(rng)), uint8_t(low(rng)), 255);
        } else {
          setPixel(src, x, row, 250, 250, 250, 255);  // poison
        }
      }
    }
    for (const Region& region : {Region{0, 0, 17, 21}, Region{2.5, 3.7, 9.1, 8.3},
                                 Region{1.0, 0.5, 16.0, 20.5}, Region{-3, -3, 30, 30}}) {
      Picture dst(31, 21);
      ASSERT_EQ(
          motionTopDown(src, dst, RM_FORMAT_BGRA, fieldMode, cropCall(region, 17, 21, 31, 21)),
          RM_OK);
      for (int32_t row = 0; row < 21; ++row) {
        if (!rmtest::inField(fieldMode, row)) continue;
        for (int32_t x = 0; x < 31; ++x) {
          for (int k = 0; k < 3; ++k) ASSERT_LE(dst.pixel(x, row)[k], 100) << x << "," << row;
        }
      }
    }
  }
}

TEST(MotionFields, IdentityCopiesTheField) {
  std::mt19937 rng(13);
  Picture src(15, 12);
  rmtest::fillRandom(src, rng, 1, 255);
  for (int32_t fieldMode : {1, 2}) {
    Picture dst(15, 12, 0, 0x77);
    ASSERT_EQ(motionTopDown(src, dst, RM_FORMAT_BGRA, fieldMode,
                            cropCall({0, 0, 15, 12}, 15, 12, 15, 12)),
              RM_OK);
    for (int32_t row = 0; row < 12; ++row) {
      const bool field = rmtest::inField(fieldMode, row);
      for (int32_t x = 0; x < 15; ++x) {
        if (field) {
          ASSERT_EQ(std::memcmp(dst.pixel(x, row), src.pixel(x, row), 4), 0) << x << "," << row;
        } else {
          ASSERT_EQ(dst.pixel(x, row)[0], 0x77);
        }
      }
    }
  }
}

TEST(MotionCodePaths, APixelDoesNotDependOnWidthOrAlignment) {
  // The loops are vectorised with scalar tails: the same destination pixel, computed inside a
  // wide row, in a narrow one, or at odd addresses, must come out bit-identical. Origins that
  // are exact in float keep the sample positions identical between the calls.
  std::mt19937 rng(23);
  Picture src(61, 19);
  rmtest::fillRandom(src, rng);
  const RM_FloatPair srcOrigin = {0.125f, 0.75f};
  for (const RM_FloatPair& scale : {RM_FloatPair{1.5f, 1.25f}, RM_FloatPair{0.375f, 0.5f}}) {
    Picture wide(37, 9);
    ASSERT_EQ(motionTopDown(src, wide, RM_FORMAT_BGRA, 0, {{0.0f, 1.0f}, srcOrigin, scale}), RM_OK);
    for (int32_t width : {1, 3, 4, 5, 7, 8, 9, 16, 17}) {
      for (int32_t first : {0, 1, 3, 8, 13}) {
        if (first + width > 37) continue;
        // Destination column x of the narrow call is column x + first of the wide one when
        // dstOrigin.x * width is exactly -first (dyadic widths, or first 0).
        const float originX = -static_cast<float>(first) / static_cast<float>(width);
        if (static_cast<double>(originX) * width != -first) continue;
        // Store the narrow picture one byte off alignment.
        std::vector<uint8_t> store(static_cast<size_t>(width) * 4 * 9 + 1, 0);
        uint8_t* top = store.data() + 1;
        const int32_t stride = width * 4;
        ASSERT_EQ(
            rmtest::callMotion(src.lastRow(), src.upRowBytes(), 61, 19, top + 8 * stride, -stride,
                               width, 9, RM_FORMAT_BGRA, 0, {{originX, 1.0f}, srcOrigin, scale}),
            RM_OK);
        for (int32_t row = 0; row < 9; ++row) {
          ASSERT_EQ(
              std::memcmp(top + row * stride, wide.pixel(first, row), static_cast<size_t>(stride)),
              0)
              << "width " << width << " first " << first << " row " << row;
        }
      }
    }
  }
}

TEST(MotionArguments, ReservedArgumentsChangeNothing) {
  std::mt19937 rng(17);
  Picture src(19, 13);
  rmtest::fillRandom(src, rng);
  const MotionCall call = cropCall({1.2, 0.7, 15.3, 11.9}, 19, 13, 25, 16);
  Picture expected(25, 16);
  ASSERT_EQ(motionTopDown(src, expected, RM_FORMAT_BGRA, 1, call), RM_OK);
  Picture dst(25, 16);
  // Other reserved values, and field modes 0 in arguments 6 and 13: argument 24 decides.
  ASSERT_EQ(
      RM_Motion(src.lastRow(), src.upRowBytes(), 19, 13, RM_FORMAT_BGRA, 0, nullptr, dst.lastRow(),
                dst.upRowBytes(), 25, 16, RM_FORMAT_BGRA, 0, 7, -3, call.dstOrigin, call.srcOrigin,
                call.scale, 99, -2.5f, true, 12345, true, 1, 0, false),
      RM_OK);
  EXPECT_EQ(dst.bytes, expected.bytes);
}

}  // namespace
