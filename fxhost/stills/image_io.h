// Still image files in and out, through OpenImageIO: the format is chosen by the file's extension
// when writing and by the file's content when reading (PNG, JPEG, TIFF, OpenEXR, DPX, WebP, BMP,
// TGA and the other formats the library has). Every file becomes 8-bit RGBA with straight alpha:
// 16-bit samples are scaled as stored values, round(v / 257); float and half samples are clamped to
// 0..1 and rounded, round(v × 255), with no transfer curve applied in either direction; associated
// alpha (OpenEXR) is divided out. Writing, alpha is kept where the format has it; 8-bit values are
// exactly represented at every deeper depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composite.h"
#include "host_error.h"
#include "image.h"
#include "output_file.h"

namespace fxhost {

// The decoding budget: refused from the header, before any pixel memory is allocated.
inline constexpr int32_t kMaxImageSide = 32768;
inline constexpr int64_t kDefaultMaxPixels = int64_t{1} << 27;
// Bytes the decoder may need per pixel of the budget: four 16-bit samples.
inline constexpr int64_t kDecodeBytesPerBudgetPixel = 8;

// "W x H pixels".
std::string dimensionsText(int64_t width, int64_t height);
// Why a picture its header says is width x height is refused by the decoding budget ("image is
// ..."), or empty when it is within it.
std::string pictureSizeRefusal(int64_t width, int64_t height, int64_t maxPixels);

// The message names the file and says what is wrong: "cannot read 'x.png': not an image file".
class ImageError : public HostError {
 public:
  using HostError::HostError;
};

// The image codecs (lib/libfxhost_images.so) cannot be loaded: the installation's fault, never a
// file's or an option's, so not an ImageError.
class ImageCodecsError : public HostError {
 public:
  using HostError::HostError;
};

struct ImageReadOptions {
  int64_t maxPixels = kDefaultMaxPixels;
  // A truncated or corrupt file gives what decoded, and `damage` (when set) says what was wrong,
  // instead of an error.
  bool acceptDamaged = false;
  std::string* damage = nullptr;
};

// What passes from an input to an output where both formats carry it.
struct ImageMetadata {
  std::vector<uint8_t> iccProfile;
  std::optional<float> xResolution;
  std::optional<float> yResolution;
  std::string resolutionUnit;
};

// "-" reads standard input.
RgbaImage readImage(const std::string& path, const ImageReadOptions& options = {},
                    ImageMetadata* metadata = nullptr);
// `name` stands for the bytes in messages.
RgbaImage readImageBytes(const uint8_t* data, size_t size, const std::string& name,
                         const ImageReadOptions& options = {}, ImageMetadata* metadata = nullptr);

struct ImageSize {
  int32_t width = 0;
  int32_t height = 0;
};
// The width and height in the file's header, nothing decoded. Throws ImageError naming the file.
ImageSize readImageSize(const std::string& path);

enum class SampleDepth { kDefault, k8, k16, kHalf, kFloat };

struct ImageWriteOptions {
  // A format name or extension ("png", "exr"); unset: from the path's extension. Needed for "-".
  std::string format;
  SampleDepth depth = SampleDepth::kDefault;  // default: 8 bits, half where 8 is not stored
  std::optional<int> compression;             // PNG: zlib level 0..9
  FlatColor flatten{0, 0, 0};  // what alpha is composited over for a format without it
  const ImageMetadata* metadata = nullptr;
  // Told once when alpha was composited away because the format cannot hold it.
  std::string* notice = nullptr;
};

// Writes `path` as OutputFile does ("-": standard output): either the whole new file is there
// afterwards or nothing has changed. Throws ImageError or OutputError.
void writeImage(const std::string& path, const RgbaImage& image,
                const ImageWriteOptions& options = {});
// Writes the picture into `file` and finishes it (flushed, closed, checked), leaving the commit
// to the caller; the format comes from the file's own name. Throws ImageError or OutputError.
void writeImage(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options = {});

// What writeImage would refuse about the format before writing anything: no extension, a format
// OpenImageIO does not write, a compression level for a format other than PNG, a depth the format
// does not hold. Throws ImageError.
void checkOutputFormat(const std::string& path, const ImageWriteOptions& options);

// The formats writeImage knows, as their usual extensions: "png, jpg, tif, ...".
inline std::string writableFormatList() {
  return "png, jpg, tif, exr, dpx, webp, bmp, tga, and others OpenImageIO has (gif, hdr, sgi, "
         "pnm, ...)";
}

}  // namespace fxhost
