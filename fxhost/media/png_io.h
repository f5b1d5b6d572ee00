// PNG files in and out. Any PNG is read (1 to 16 bits, grey, grey + alpha, palette, RGB, RGBA,
// interlaced or not) and becomes 8-bit RGBA; files are written as 8-bit RGBA. 16-bit samples are
// scaled to 8 bits as stored values, round(v / 257), not as linear light.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host_error.h"
#include "image.h"

namespace fxhost {

// Refused before any pixel memory is allocated, so a hostile header costs nothing.
inline constexpr int32_t kMaxPngSide = 32768;
inline constexpr int64_t kMaxPngPixels = int64_t{1} << 28;

// The message names the file and says what is wrong: "cannot read 'x.png': not a PNG file".
class PngError : public HostError {
 public:
  using HostError::HostError;
};

RgbaImage readPng(const std::string& path);
// `name` stands for the bytes in messages. A picture of more than maxPixels pixels is refused
// before any allocation for it.
RgbaImage readPngBytes(const uint8_t* data, size_t size, const std::string& name,
                       int64_t maxPixels = kMaxPngPixels);

// Writes to a temporary file beside `path` and renames it into place: either the whole new file
// is there afterwards or nothing has changed.
void writePng(const std::string& path, const RgbaImage& image);

}  // namespace fxhost
