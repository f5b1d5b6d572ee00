// PNG files written with libpng directly, byte for byte as OpenImageIO's writer writes them (zlib
// level 6 or --compression, no row filters, an oFFs chunk at 0,0, pHYs from a resolution in pixels
// per centimetre): writing a PNG then needs no OpenImageIO, whose loading took more time than the
// encoding of a 4K picture. What this writer does not reproduce goes to OpenImageIO's.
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
