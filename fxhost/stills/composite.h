// Host-side compositing after the effect: what a host does with a frame on its way to a file or
// codec that has no alpha, or when the user asks for a flat picture. Not the effect's work.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host_error.h"
#include "image.h"

namespace fxhost {

// An opaque colour, R, G, B.
using FlatColor = std::array<uint8_t, 3>;

// "black", "white", "grey"/"gray", "#rrggbb", "rrggbb" or "R,G,B" (0..255 each). Throws HostError
// naming `option` for anything else.
FlatColor parseFlatColor(std::string_view option, std::string_view text);

// The image over an opaque colour, in place: straight alpha, out = (c × a + k × (255 − a)) / 255
// rounded to nearest; every alpha becomes 255.
void flattenOver(RgbaImage& image, FlatColor color);

// Whether any pixel is less than opaque.
bool hasTransparency(const RgbaImage& image);

// The smallest rectangle holding every pixel whose alpha is above 0; empty (0 x 0) when none is.
struct PixelBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
PixelBox opaqueBounds(const RgbaImage& image);

// The part of the image inside `box` (which must lie inside it).
RgbaImage cropped(const RgbaImage& image, PixelBox box);

}  // namespace fxhost
