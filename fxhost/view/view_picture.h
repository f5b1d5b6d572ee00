// The composition view as a picture: the layer's frame placed in the window through the view, and
// the window's canvas as an image file's pixels.
#pragma once

#include <cstdint>

#include "canvas.h"
#include "image.h"
#include "view_model.h"

namespace fxhost {

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};

// A window that shows the whole layer from the window's origin, with one pixel past the layer's
// far corner so that lines along its right and bottom borders are in the picture. Throws HostError
// when that would exceed the canvas's limits.
WindowSize windowSizeShowing(const ViewModel& view, int32_t layerWidth, int32_t layerHeight);

// Each window pixel takes the layer pixel under its centre (nearest, no filtering); pixels that
// do not show the layer are left as they are.
void placeLayerPicture(Canvas& canvas, const ViewModel& view, const RgbaImage& layer);

RgbaImage imageFromCanvas(const Canvas& canvas);

}  // namespace fxhost
