// OpenEXR files read and written with the OpenEXR library directly, in a library of their own
// (lib/libfxhost_exr.so) loaded the first time an OpenEXR picture is read or written: an OpenEXR
// in and out then maps none of OpenImageIO and the few hundred libraries under it, and a PNG or
// JPEG run maps neither. The reader gives the pixels and metadata OpenImageIO's reader gives (the
// data window's picture, associated alpha divided out); the writer the bytes OpenImageIO's writer
// gives (half or float RGBA, associated alpha, ZIP, increasing rows, the date it was written).
// What either does not reproduce is left to OpenImageIO's: see exrWriterTakes and decodeFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "image_codecs.h"
#include "image_io.h"

namespace fxhost {

bool hasExrSignature(const uint8_t* data, size_t size);

// Whether the writer takes this format name and these options: "exr", half, float or the default
// depth, no --compression, no colour profile and no resolution (OpenImageIO's writer turns the
// latter into a pixel aspect ratio of their quotient, and prints a line for the former).
bool exrWriterTakes(const std::string& format, const ImageWriteOptions& options);

struct ExrCodecs {
  // Empty when the file is one the reader leaves to OpenImageIO's: not one part of flat R, G, B
  // (and A) or Y (and A) channels of one type, half or float, each at every pixel; a resolution,
  // colour profile or OpenImageIO attribute in its header; anything the library cannot read
  // (a damaged file, whose error OpenImageIO's reader words). Throws ImageError for a picture
  // past the decoding budget.
  std::optional<RgbaImage> (*decodeFile)(const std::string& path, const std::string& shown,
                                         const ImageReadOptions& options, ImageMetadata* metadata);
  std::optional<RgbaImage> (*decodeBytes)(const uint8_t* data, size_t size, const std::string& name,
                                          const ImageReadOptions& options, ImageMetadata* metadata);
  // The data window's size, as OpenImageIO's reader gives it (the first part's); empty when the
  // library cannot read the header, which OpenImageIO's reader then words.
  std::optional<ImageSize> (*readSize)(const std::string& path);
  // The picture, which exrWriterTakes took, encoded into `target`; the caller finishes the file.
  // Throws ImageError naming target.path(), or what the target threw.
  void (*encode)(EncodeTarget& target, const RgbaImage& image, const ImageWriteOptions& options);
};

// The size in an OpenEXR file's header read by the OpenEXR library; empty for any other file.
std::optional<ImageSize> exrFileSize(const std::string& path);

// The library loaded (once, thread-safe), from where imageCodecs() looks. Throws ImageCodecsError
// when it cannot be.
const ExrCodecs& exrCodecs();

}  // namespace fxhost

// What the library exports.
extern "C" const fxhost::ExrCodecs* fxhostExrCodecs();
