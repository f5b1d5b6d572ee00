#include "png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <exception>
#include <string>
#include <vector>

#include "image_codecs.h"
#include "interruption.h"
#include "png_messages.h"

namespace fxhost {

namespace {

// Rows go to libpng in bands of about this many bytes, with a look at the interrupt flag between.
constexpr size_t kBandBytes = size_t{4} << 20;
// OpenImageIO's default level.
constexpr int kDefaultLevel = 6;

// libpng reports errors by longjmp: what must survive the jump lives here.
struct WriteContext {
  OutputFile* file = nullptr;
  // The output's first failure, reported once libpng is done: no exception crosses libpng.
  std::exception_ptr failure;
  std::string libpngMessage;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> deep;  // a band of 16-bit rows

  ~WriteContext() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

void onWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
  if (context->failure) return;
  try {
    context->file->write(data, size);
  } catch (...) {
    context->failure = std::current_exception();
  }
}

void onFlush(png_structp) {}

bool sixteenBits(const ImageWriteOptions& options) { return options.depth == SampleDepth::k16; }

// Rows [first, end) to libpng; false when libpng stopped (longjmp) or the output failed.
bool writeRows(WriteContext& context, const RgbaImage& image, int first, int end) {
  if (setjmp(png_jmpbuf(context.png))) return false;
  const size_t width = static_cast<size_t>(image.width);
  for (int y = first; y < end; ++y) {
    const uint8_t* row = image.pixel(0, y);
    if (context.deep.empty()) {
      png_write_row(context.png, const_cast<png_bytep>(row));
    } else {
      // round(v / 255 × 65535) is v × 257, stored big-endian.
      uint8_t* out = context.deep.data();
      for (size_t i = 0; i < width * 4; ++i, out += 2) {
        out[0] = row[i];
        out[1] = row[i];
      }
      png_write_row(context.png, context.deep.data());
    }
  }
  return !context.failure;
}

bool writeHeader(WriteContext& context, const RgbaImage& image, const ImageWriteOptions& options) {
  if (setjmp(png_jmpbuf(context.png))) return false;
  png_set_write_fn(context.png, &context, onWrite, onFlush);
  png_set_compression_level(context.png, options.compression.value_or(kDefaultLevel));
  png_set_compression_strategy(context.png, Z_DEFAULT_STRATEGY);
  png_set_filter(context.png, 0, PNG_NO_FILTERS);
  png_set_IHDR(context.png, context.info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), sixteenBits(options) ? 16 : 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_oFFs(context.png, context.info, 0, 0, PNG_OFFSET_PIXEL);
  if (const ImageMetadata* metadata = options.metadata; metadata && metadata->xResolution) {
    png_set_pHYs(context.png, context.info,
                 static_cast<png_uint_32>(std::lround(*metadata->xResolution * 100.0)),
                 static_cast<png_uint_32>(std::lround(*metadata->yResolution * 100.0)),
                 PNG_RESOLUTION_METER);
  }
  png_write_info(context.png, context.info);
  return !context.failure;
}

bool writeEnd(WriteContext& context) {
  if (setjmp(png_jmpbuf(context.png))) return false;
  png_write_end(context.png, context.info);
  return !context.failure;
}

}  // namespace

bool pngWriterTakes(const ImageWriteOptions& options) {
  if (options.depth == SampleDepth::kHalf || options.depth == SampleDepth::kFloat) return false;
  const ImageMetadata* metadata = options.metadata;
  if (metadata == nullptr) return true;
  if (!metadata->iccProfile.empty()) return false;
  const bool anyResolution =
      metadata->xResolution || metadata->yResolution || !metadata->resolutionUnit.empty();
  if (!anyResolution) return true;
  const auto fits = [](const std::optional<float>& value) {
    return value && *value >= 0.0f && *value * 100.0f < 4.0e9f;
  };
  return metadata->resolutionUnit == "cm" && fits(metadata->xResolution) &&
         fits(metadata->yResolution);
}

void writePng(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options) {
  const std::string& path = file.path();
  checkInterrupted();
  WriteContext context;
  context.file = &file;
  context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context.libpngMessage,
                                        png_messages::onError, png_messages::onWarning);
  if (context.png != nullptr) context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) throw ImageError(cannotWrite(path, "out of memory"));
  const size_t rowBytes = static_cast<size_t>(image.width) * 4 * (sixteenBits(options) ? 2 : 1);
  if (sixteenBits(options)) context.deep.resize(rowBytes);
  const int band =
      static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(image.height)));

  bool written = writeHeader(context, image, options);
  for (int y = 0; written && y < image.height; y += band) {
    written = writeRows(context, image, y, std::min(image.height, y + band));
    if (written) checkInterrupted();
  }
  written = written && writeEnd(context);
  if (context.failure) std::rethrow_exception(context.failure);
  if (!written) throw ImageError(cannotWrite(path, context.libpngMessage));
  checkInterrupted();
}

}  // namespace fxhost
