// JPEG files written with libjpeg directly, byte for byte as OpenImageIO's writer writes them
// (quality 98, libjpeg's default 4:2:0 subsampling and Huffman tables, a JFIF header, an empty Exif
// block, the colour profile in an APP2 marker): writing a JPEG then needs no OpenImageIO. A picture
// with alpha is composited over the --flatten colour first. What this writer does not reproduce (a
// resolution, which OpenImageIO also writes as Exif rationals; a colour profile over one marker)
// goes to OpenImageIO's.
#pragma once

#include <string>

#include "image_io.h"
#include "output_file.h"

namespace fxhost {

// Whether writeJpeg takes this format name and these options: "jpg" or "jpeg", 8 bits or the
// default depth, no --compression, no resolution, a colour profile of at most one marker (65519
// bytes).
bool jpegWriterTakes(const std::string& format, const ImageWriteOptions& options);

// The whole picture into `file`, not finished. Throws ImageError naming the file, OutputError,
// Interrupted.
void writeJpeg(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options);

}  // namespace fxhost
