#include "jpeg_reader.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_codecs.h"

namespace fxhost {

namespace {

constexpr int kApp1 = JPEG_APP0 + 1;
constexpr int kApp2 = JPEG_APP0 + 2;
// The Exif block OpenImageIO writes into every JPEG: a little-endian TIFF header and an empty IFD.
constexpr uint8_t kEmptyExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0,
                                  8,   0,   0,   0,   0, 0, 0,   0,   0,  0};

// libjpeg reports errors by longjmp; everything that must survive the jump lives here, not in the
// locals of the function that called setjmp.
struct ReadContext {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  bool created = false;
  char libjpegMessage[JMSG_LENGTH_MAX] = {};
  std::string refusal;    // our own reason, set before an early return
  bool declined = false;  // a file left to OpenImageIO
  bool headerRead = false;
  std::vector<uint8_t> row;
  int64_t maxPixels = kDefaultMaxPixels;
  ImageMetadata* metadata = nullptr;

  ~ReadContext() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

[[noreturn]] void onError(j_common_ptr common) {
  auto* context = static_cast<ReadContext*>(common->client_data);
  (*common->err->format_message)(common, context->libjpegMessage);
  std::longjmp(context->jump, 1);
}

// Warnings (corrupt data, a file cut short) stop nothing and are not shown: OpenImageIO's reader
// decodes such files silently too; a truncation has been found before decoding.
void onMessage(j_common_ptr) {}

// Whether the markers read hold anything OpenImageIO's reader would take a resolution from.
bool onlyKnownMarkers(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != kApp1) continue;
    if (marker->data_length != sizeof kEmptyExif ||
        std::memcmp(marker->data, kEmptyExif, sizeof kEmptyExif) != 0) {
      return false;
    }
  }
  return true;
}

// The colour profile and the JFIF density, as OpenImageIO's reader names them: a density other
// than 1:1 is a resolution, its unit "none", "in" or "cm" (none named for a unit JFIF lacks).
void readMetadata(jpeg_decompress_struct& info, ImageMetadata& metadata) {
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&info, &profile, &length) && profile != nullptr) {
    metadata.iccProfile.assign(profile, profile + length);
  }
  std::free(profile);
  if (info.X_density == 1 && info.Y_density == 1) return;
  metadata.xResolution = static_cast<float>(info.X_density);
  metadata.yResolution = static_cast<float>(info.Y_density);
  static constexpr const char* kUnits[] = {"none", "in", "cm"};
  if (info.density_unit < 3) metadata.resolutionUnit = kUnits[info.density_unit];
}

bool readPicture(ReadContext& context, RgbaImage& image);

// Returns false when reading stopped; the context then says why. Only the jump target lives here:
// the reading is a function of its own, so that no local of this frame is live across the jump.
bool decodeInto(ReadContext& context, RgbaImage& image) {
  if (setjmp(context.jump)) return false;
  return readPicture(context, image);
}

// Called below the jump target. No object with a destructor is alive across a libjpeg call here
// (the refusals' strings are built after the last call that can jump), so a jump skips nothing.
[[gnu::noinline]] bool readPicture(ReadContext& context, RgbaImage& image) {
  jpeg_decompress_struct& info = context.info;
  jpeg_save_markers(&info, kApp1, 0xffff);
  jpeg_save_markers(&info, kApp2, 0xffff);
  jpeg_read_header(&info, TRUE);
  context.headerRead = true;
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
  const bool colour = info.jpeg_color_space == JCS_YCbCr && info.num_components == 3;
  if ((!grey && !colour) || info.data_precision != 8 || !onlyKnownMarkers(info)) {
    context.declined = true;
    return false;
  }
  const JDIMENSION width = info.image_width;
  const JDIMENSION height = info.image_height;
  context.refusal = pictureSizeRefusal(width, height, context.maxPixels);
  if (!context.refusal.empty()) return false;
  if (context.metadata != nullptr) readMetadata(info, *context.metadata);
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  const size_t channels = static_cast<size_t>(info.output_components);
  context.row.resize(static_cast<size_t>(width) * channels);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  // Row by row, growing as the data arrives into memory reserved (not touched) up front.
  image.pixels.reserve(static_cast<size_t>(height) * rowBytes);
  while (info.output_scanline < height) {
    JSAMPROW into = context.row.data();
    const size_t y = info.output_scanline;
    if (jpeg_read_scanlines(&info, &into, 1) != 1) continue;
    image.pixels.resize((y + 1) * rowBytes);
    uint8_t* out = image.pixels.data() + y * rowBytes;
    const uint8_t* in = context.row.data();
    for (JDIMENSION x = 0; x < width; ++x, in += channels, out += 4) {
      out[0] = in[0];
      out[1] = in[grey ? 0 : 1];
      out[2] = in[grey ? 0 : 2];
      out[3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  return true;
}

// The decompressor made and pointed at the bytes; false when libjpeg stopped (out of memory, no
// bytes). Only the jump target lives here, as in decodeInto.
template <typename Attach>
bool startInto(ReadContext& context, const Attach& attach) {
  if (setjmp(context.jump)) return false;
  jpeg_create_decompress(&context.info);
  context.created = true;
  attach(context.info);
  return true;
}

template <typename Attach>
std::optional<RgbaImage> decode(const Attach& attach, const std::string& name,
                                const ImageReadOptions& options, ImageMetadata* metadata) {
  ReadContext context;
  context.maxPixels = options.maxPixels;
  context.info.err = jpeg_std_error(&context.errors);
  context.errors.error_exit = onError;
  context.errors.output_message = onMessage;
  context.info.client_data = &context;
  // What the caller's metadata gets only once the file is known to be ours.
  ImageMetadata read;
  context.metadata = metadata != nullptr ? &read : nullptr;
  RgbaImage image;
  if (startInto(context, attach) && decodeInto(context, image)) {
    if (metadata != nullptr) *metadata = std::move(read);
    return image;
  }
  // A header libjpeg cannot read is OpenImageIO's to name, as it was.
  if (context.declined || !context.headerRead) return std::nullopt;
  if (!context.refusal.empty()) throw ImageError(cannotRead(name, context.refusal));
  throw ImageError(
      cannotRead(name, std::string("damaged or truncated file (") + context.libjpegMessage + ")"));
}

}  // namespace

bool hasJpegSignature(const uint8_t* data, size_t size) {
  return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

std::optional<RgbaImage> readJpegFile(std::FILE* file, const std::string& name,
                                      const ImageReadOptions& options, ImageMetadata* metadata) {
  return decode([file](jpeg_decompress_struct& info) { jpeg_stdio_src(&info, file); }, name,
                options, metadata);
}

std::optional<RgbaImage> readJpegBytes(const uint8_t* data, size_t size, const std::string& name,
                                       const ImageReadOptions& options, ImageMetadata* metadata) {
  return decode(
      [data, size](jpeg_decompress_struct& info) {
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
      },
      name, options, metadata);
}

}  // namespace fxhost
