// PNG files written by fxhost itself, byte for byte as OpenImageIO's writer (libpng) writes them:
// zlib level 6 or --compression with zlib's default strategy, each row's filter chosen as libpng
// chooses it (png_filters.h), IDAT chunks of 8192 bytes, an oFFs chunk at 0,0, pHYs from a
// resolution in pixels per centimetre. Writing a PNG then needs no OpenImageIO, whose loading took
// more time than the encoding of a 4K picture, nor libpng's row by row writing, which spent more
// time choosing filters than zlib spent compressing. What this writer does not reproduce goes to
// OpenImageIO's.
#pragma once

#include "image_io.h"
#include "output_file.h"

namespace fxhost {

// Whether writePng takes these options: 8 or 16 bits, no colour profile, a resolution in "cm"
// or none.
bool pngWriterTakes(const ImageWriteOptions& options);

// The whole picture into `file`, not finished. Throws ImageError naming the file, OutputError,
// Interrupted.
void writePng(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options);

}  // namespace fxhost
