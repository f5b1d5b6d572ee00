// JPEG files decoded with libjpeg directly, not through OpenImageIO, giving the pixels and the
// metadata its reader gives (RGB or grey as 8-bit RGBA, the colour profile, the JFIF density):
// reading a JPEG then needs no OpenImageIO, whose loading took as long as decoding a 4K picture.
// What this reader does not reproduce (CMYK and other colour spaces, 12-bit samples, an Exif or
// XMP block that may carry a resolution of its own) is left to OpenImageIO's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "image_io.h"

namespace fxhost {

bool hasJpegSignature(const uint8_t* data, size_t size);

// Reads from the file's current position, its start. Empty when the file is one this reader
// leaves to OpenImageIO. Throws ImageError naming `name`. Corrupt data is decoded as libjpeg
// fills it, silently, as OpenImageIO's reader does.
std::optional<RgbaImage> readJpegFile(std::FILE* file, const std::string& name,
                                      const ImageReadOptions& options, ImageMetadata* metadata);
std::optional<RgbaImage> readJpegBytes(const uint8_t* data, size_t size, const std::string& name,
                                       const ImageReadOptions& options, ImageMetadata* metadata);

}  // namespace fxhost
