#include "default_image.h"

#include <cstddef>
#include <cstdint>

#include "png_io.h"

namespace fxhost {

// Generated at configure time from fxhost/data/default.png.
extern const uint8_t kDefaultImagePng[];
extern const size_t kDefaultImagePngSize;

RgbaImage defaultImage() {
  return readPngBytes(kDefaultImagePng, kDefaultImagePngSize, "the built-in picture");
}

}  // namespace fxhost
