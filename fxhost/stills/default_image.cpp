#include "default_image.h"

#include <cstddef>
#include <cstdint>

#include "image_io.h"

namespace fxhost {

// Generated at configure time from fxhost/data/default.png.
extern const uint8_t kDefaultImagePng[];
extern const size_t kDefaultImagePngSize;

RgbaImage defaultImage() {
  return readImageBytes(kDefaultImagePng, kDefaultImagePngSize, "the built-in picture");
}

}  // namespace fxhost
