// PNG files are decoded here, not through OpenImageIO: its PNG reader takes files cut short
// before their end and files whose checksums are wrong as good pictures, and lets libpng print its
// own lines on stderr. Any PNG is read (1 to 16 bits, grey, grey + alpha, palette, RGB, RGBA,
// interlaced or not) as 8-bit RGBA; 16-bit samples become round(v / 257).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image_io.h"

namespace fxhost {

bool hasPngSignature(const uint8_t* data, size_t size);

// Reads from the file's current position, its start. Throws ImageError naming `name`.
RgbaImage readPngFile(std::FILE* file, const std::string& name, const ImageReadOptions& options,
                      ImageMetadata* metadata);
RgbaImage readPngBytes(const uint8_t* data, size_t size, const std::string& name,
                       const ImageReadOptions& options, ImageMetadata* metadata);

}  // namespace fxhost
