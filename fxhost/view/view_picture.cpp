/*
 * Sizes a window to fit a layer seen through the view, fills a canvas with the layer by looking up
 * each window pixel's source, and copies a canvas into an image.
 */
#include "view_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host_error.h"

namespace fxhost {

WindowSize windowSizeShowing(const ViewModel& view, int32_t layerWidth, int32_t layerHeight) {
  double farX = 0.0;
  double farY = 0.0;
  for (double x : {0.0, static_cast<double>(layerWidth)}) {
    for (double y : {0.0, static_cast<double>(layerHeight)}) {
      const ViewPoint corner = view.layerToWindow({x, y});
      farX = std::max(farX, corner.x);
      farY = std::max(farY, corner.y);
    }
  }
  constexpr double kLimit = 32768.0;
  // The negated comparison refuses infinity too. A far edge just under 32768 still passes, and the
  // size then comes to exactly 32768.
  if (!(farX < kLimit) || !(farY < kLimit)) {
    throw HostError("the view of a " + std::to_string(layerWidth) + "x" +
                    std::to_string(layerHeight) + " layer needs a window over 32768 pixels");
  }
  // A 100x50 layer at zoom 2 with pan 10,0 reaches 210,100, giving 211x101.
  return {static_cast<int32_t>(std::floor(farX)) + 1, static_cast<int32_t>(std::floor(farY)) + 1};
}

void placeLayerPicture(Canvas& canvas, const ViewModel& view, const RgbaImage& layer) {
  for (int32_t y = 0; y < canvas.height(); ++y) {
    for (int32_t x = 0; x < canvas.width(); ++x) {
      // At zoom 2 with no offset, window pixel 3 has its centre at 3.5, which maps to 1.75 and so
      // to layer pixel 1.
      const ViewPoint at = view.windowToLayer({x + 0.5, y + 0.5});
      const double lx = std::floor(at.x);
      const double ly = std::floor(at.y);
      // Bounds are tested in double so that the casts below see only indices inside the layer.
      if (!(lx >= 0.0 && ly >= 0.0 && lx < layer.width && ly < layer.height)) {
        continue;
      }
      const uint8_t* p = layer.pixel(static_cast<int32_t>(lx), static_cast<int32_t>(ly));
      canvas.setPixel(x, y, {p[0], p[1], p[2], p[3]});
    }
  }
}

RgbaImage imageFromCanvas(const Canvas& canvas) {
  RgbaImage image = RgbaImage::blank(canvas.width(), canvas.height());
  std::memcpy(image.pixels.data(), canvas.bytes().data(), canvas.bytes().size());
  return image;
}

}  // namespace fxhost
