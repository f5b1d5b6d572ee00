/*
 * Tests the picture side of the view: how large a window must be to show the layer, which layer
 * pixel lands in which window pixel, and how a canvas becomes an image.
 */
#include "view_picture.h"

#include <gtest/gtest.h>

#include "host_error.h"

namespace fxhost {
namespace {

// Red holds the column and green the row, so a pixel found on the canvas tells which layer pixel
// it came from.
RgbaImage numbered(int32_t width, int32_t height) {
  RgbaImage image = RgbaImage::blank(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[3] = 255;
    }
  }
  return image;
}

TEST(ViewPictureTest, TheWindowShowsTheWholeLayerAndItsFarBorder) {
  ViewModel view;
  EXPECT_EQ(windowSizeShowing(view, 1000, 500).width, 1001);
  EXPECT_EQ(windowSizeShowing(view, 1000, 500).height, 501);
  view.setZoom(0.5);
  view.setPan(10.5, 20);
  EXPECT_EQ(windowSizeShowing(view, 101, 50).width, 62);  // the far border, 61.0, is in pixel 61
  EXPECT_EQ(windowSizeShowing(view, 101, 50).height, 46);
  // The layer would now be 64000 window pixels wide, which must be refused.
  view.setZoom(64);
  EXPECT_THROW(windowSizeShowing(view, 1000, 10), HostError);
}

TEST(ViewPictureTest, EachWindowPixelTakesTheLayerPixelUnderItsCentre) {
  const RgbaImage layer = numbered(4, 3);
  ViewModel view;
  view.setZoom(2);
  view.setPan(1, 0);
  Canvas canvas(11, 7);
  canvas.fill({9, 9, 9, 9});
  placeLayerPicture(canvas, view, layer);
  EXPECT_EQ(canvas.pixel(0, 0), (Rgba{9, 9, 9, 9}));  // left of the layer
  EXPECT_EQ(canvas.pixel(1, 0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(canvas.pixel(2, 1), (Rgba{0, 0, 0, 255}));
  // The centre of window pixel (3, 2) is (3.5, 2.5), which maps to ((3.5 - 1) / 2, 2.5 / 2) =
  // (1.25, 1.25), inside layer pixel (1, 1).
  EXPECT_EQ(canvas.pixel(3, 2), (Rgba{1, 1, 0, 255}));
  EXPECT_EQ(canvas.pixel(8, 5), (Rgba{3, 2, 0, 255}));
  // (9.5 - 1) / 2 = 4.25 is past the four columns, so the canvas keeps its fill.
  EXPECT_EQ(canvas.pixel(9, 5), (Rgba{9, 9, 9, 9}));  // right of it
  EXPECT_EQ(canvas.pixel(8, 6), (Rgba{9, 9, 9, 9}));  // below it
}

TEST(ViewPictureTest, TheCanvasBecomesAnImageByteForByte) {
  Canvas canvas(3, 2);
  canvas.setPixel(2, 1, {1, 2, 3, 4});
  const RgbaImage image = imageFromCanvas(canvas);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  EXPECT_EQ(image.pixel(2, 1)[2], 3);
  EXPECT_EQ(image.pixels, canvas.bytes());
}

}  // namespace
}  // namespace fxhost
