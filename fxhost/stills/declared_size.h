// The sizes a still file declares in its own headers, read from the bytes before any decoder sees
// them: some decoders allocate the whole picture (or its coefficients) as they open the file, so
// the budget must be checked first. JPEG (every SOF marker before the first scan), TIFF (every
// directory's size, tiles and strips), GIF (the logical screen and every frame), WebP (the canvas
// and the image chunks), OpenEXR (every part's data window and tiles); PNG's IHDR is checked by
// fxhost's own reader. Other formats are checked from the header OpenImageIO reads, before any
// pixel is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "image_io.h"

namespace fxhost {

// Reads up to `size` bytes at `offset`; returns how many there were.
using ByteReader = std::function<size_t(uint64_t offset, void* out, size_t size)>;

// Throws ImageError naming `name` when a declared size is beyond the budget (or makes no sense:
// zero, or tiles no picture could have). Formats it does not know pass.
void checkDeclaredSizes(const ByteReader& read, const std::string& name,
                        const ImageReadOptions& options);

// What a JPEG, TIFF, GIF, WebP or OpenEXR file lacks that its own structure says it has (the end
// of the last scan, a directory, strip or tile past the file's end, a GIF block, the bytes its
// RIFF header or a chunk counts, an OpenEXR chunk); empty when whole.
std::string findTruncation(const ByteReader& read);

// The checks on one declared picture, shared with the header OpenImageIO reads: at most
// kMaxImageSide on a side, options.maxPixels in all, and `bytesPerPixel` × pixels within the
// decoding budget. `what` says which: "image", "tile", "frame 3".
void checkPictureBudget(int64_t width, int64_t height, int64_t bytesPerPixel,
                        const std::string& what, const std::string& name,
                        const ImageReadOptions& options);

// A decoder's header as it opened the file: the picture it gives, and the samples and tiles it
// decodes into.
struct DecodedLayout {
  int64_t width = 0, height = 0, depth = 1;
  int64_t channels = 0;
  std::string sampleType;  // "half", "float", "uint8", ...
  int64_t sampleBytes = 1;
  int64_t tileWidth = 0, tileHeight = 0;
};

// The checks on a header as a decoder opened it, before any pixel: a picture (one slice, some
// channels), within kMaxImageSide and options.maxPixels, its tiles and its decoded samples within
// the decoding budget. Throws ImageError naming `name`.
void checkDecodedLayout(const DecodedLayout& layout, const std::string& name,
                        const ImageReadOptions& options);

}  // namespace fxhost
