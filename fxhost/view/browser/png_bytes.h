// A picture as the bytes of a PNG file, in memory, for answering a request without a file.
#pragma once

#include <string>

#include "image.h"

namespace fxhost {

// 8-bit RGBA, fast compression: the view sends one of these for every change. Throws HostError
// when libpng fails.
std::string encodePng(const RgbaImage& image);

}  // namespace fxhost
