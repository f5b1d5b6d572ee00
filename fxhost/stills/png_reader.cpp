#include "png_reader.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "png_messages.h"

namespace fxhost {

namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kRgbaBytes = 4;
constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;  // libpng's own suggested bound
// Deflate packs at most 1032 bytes into one (258-byte matches of 2 bits each, asymptotically);
// a file holding less than its pixel data ÷ this is cut short, whatever its header claims.
constexpr uint64_t kMaxDeflateRatio = 1032;

std::string cannotRead(const std::string& name, const std::string& why) {
  return "cannot read '" + name + "': " + why;
}

// Where the bytes come from: an open file or a block in memory.
struct ByteSource {
  FILE* file = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;  // of the file too, when known (0: not known, a pipe)
  size_t position = 0;
  bool endReached = false;
  int readErrno = 0;

  size_t read(uint8_t* into, size_t count) {
    if (file != nullptr) {
      const size_t got = std::fread(into, 1, count, file);
      if (got < count) {
        if (std::ferror(file)) {
          readErrno = errno;
        } else {
          endReached = true;
        }
      }
      return got;
    }
    const size_t got = std::min(count, size - position);
    std::memcpy(into, data + position, got);
    position += got;
    if (got < count) endReached = true;
    return got;
  }
};

// libpng reports errors by longjmp; everything that must survive the jump lives here, not in the
// locals of the function that called setjmp.
struct ReadContext {
  ByteSource* source = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string libpngMessage;
  std::string refusal;  // our own reason, set before an early return
  std::vector<png_bytep> rows;
  int64_t maxPixels = kDefaultMaxPixels;
  ImageMetadata* metadata = nullptr;

  ~ReadContext() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

void onRead(png_structp png, png_bytep into, size_t count) {
  auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
  if (context->source->read(into, count) < count) png_error(png, "file ends early");
}

// What passes on to the output: the colour profile and the physical resolution.
void readMetadata(png_structp png, png_infop info, ImageMetadata& metadata) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr) {
    metadata.iccProfile.assign(profile, profile + length);
  }
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    // Pixels per centimetre, as OpenImageIO names it.
    metadata.xResolution = static_cast<float>(x) / 100.0f;
    metadata.yResolution = static_cast<float>(y) / 100.0f;
    metadata.resolutionUnit = "cm";
  }
}

bool readPicture(ReadContext& context, RgbaImage& image);

// Returns false when reading stopped; the context then says why. Only the jump target lives here:
// the reading is a function of its own, so that no local of this frame is live across the jump.
bool decodeInto(ReadContext& context, RgbaImage& image) {
  context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context.libpngMessage,
                                       png_messages::onError, png_messages::onWarning);
  if (context.png == nullptr) {
    context.refusal = "out of memory";
    return false;
  }
  context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) {
    context.refusal = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(context.png))) return false;
  return readPicture(context, image);
}

// Called below the jump target. No object with a destructor is alive across a libpng call here
// (the refusals' strings are built after the last call that can jump), so a jump skips nothing.
[[gnu::noinline]] bool readPicture(ReadContext& context, RgbaImage& image) {
  png_set_read_fn(context.png, &context, onRead);
  png_set_sig_bytes(context.png, static_cast<int>(kSignatureSize));
  // Our own limits below give the clearer message.
  png_set_user_limits(context.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // libpng allocates a chunk's buffer from its declared length before reading its bytes, so a
  // few bytes of file could ask for gigabytes (an sPLT chunk does). Of the ancillary chunks only
  // tRNS changes the pixels read here, and iCCP and pHYs carry the metadata passed on: every
  // other one is skipped unread, and none may be large.
  static constexpr png_byte kKeptChunks[] = "tRNS\0iCCP\0pHYs";
  png_set_keep_unknown_chunks(context.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(context.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKeptChunks, 3);
  png_set_chunk_malloc_max(context.png, kMaxChunkBytes);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzed bytes seldom carry valid checksums; reading past them lets the fuzzer reach the decoder.
  png_set_crc_action(context.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(context.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(context.png, context.info);

  const png_uint_32 width = png_get_image_width(context.png, context.info);
  const png_uint_32 height = png_get_image_height(context.png, context.info);
  // Decoded, every form of PNG is 4 bytes a pixel, within the byte budget of every pixel.
  context.refusal = pictureSizeRefusal(width, height, context.maxPixels);
  if (!context.refusal.empty()) return false;
  // Before the frame's memory is taken: a few bytes claiming a large interlaced picture would
  // otherwise cost the whole of it.
  const uint64_t channels = png_get_channels(context.png, context.info);
  const uint64_t bits = png_get_bit_depth(context.png, context.info);
  const uint64_t packedRow = 1 + (static_cast<uint64_t>(width) * channels * bits + 7) / 8;
  if (context.source->size > 0 &&
      packedRow * height / kMaxDeflateRatio > static_cast<uint64_t>(context.source->size)) {
    context.refusal = "truncated PNG file (" + std::to_string(context.source->size) +
                      " bytes cannot hold " + dimensionsText(width, height) + ")";
    return false;
  }
  if (context.metadata != nullptr) readMetadata(context.png, context.info, *context.metadata);

  const png_byte colorType = png_get_color_type(context.png, context.info);
  const bool hasTransparency = png_get_valid(context.png, context.info, PNG_INFO_tRNS) != 0;
  // Palette to RGB, grey below 8 bits to 8, a tRNS chunk to an alpha channel.
  png_set_expand(context.png);
  // Exact: round(v / 257), which is what (v * 255 + 32767) / 65535 gives.
  png_set_scale_16(context.png);
  if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(context.png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTransparency) {
    png_set_add_alpha(context.png, 0xffff, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(context.png);
  png_read_update_info(context.png, context.info);
  const size_t rowBytes = static_cast<size_t>(width) * kRgbaBytes;
  if (png_get_rowbytes(context.png, context.info) != rowBytes) {
    context.refusal = "unsupported PNG layout";
    return false;
  }

  image.width = static_cast<int32_t>(width);
  image.height = static_cast<int32_t>(height);
  if (passes == 1) {
    // Row by row, growing as the data arrives into memory reserved (not touched) up front: a
    // truncated file with a large header never gets the whole picture's memory.
    image.pixels.reserve(static_cast<size_t>(height) * rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      image.pixels.resize((static_cast<size_t>(y) + 1) * rowBytes);
      png_read_row(context.png, image.pixels.data() + static_cast<size_t>(y) * rowBytes, nullptr);
    }
  } else {
    image.pixels.resize(static_cast<size_t>(height) * rowBytes);
    context.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) {
      context.rows[y] = image.pixels.data() + static_cast<size_t>(y) * rowBytes;
    }
    png_read_image(context.png, context.rows.data());
  }
  png_read_end(context.png, nullptr);
  return true;
}

RgbaImage decode(ByteSource& source, const std::string& name, const ImageReadOptions& options,
                 ImageMetadata* metadata) {
  uint8_t signature[kSignatureSize];
  const size_t got = source.read(signature, kSignatureSize);
  if (source.readErrno != 0) throw ImageError(cannotRead(name, std::strerror(source.readErrno)));
  if (got < kSignatureSize || png_sig_cmp(signature, 0, kSignatureSize) != 0) {
    throw ImageError(cannotRead(name, "not a PNG file"));
  }
  ReadContext context;
  context.source = &source;
  context.maxPixels = options.maxPixels;
  context.metadata = metadata;
  RgbaImage image;
  if (decodeInto(context, image)) return image;
  if (!context.refusal.empty()) throw ImageError(cannotRead(name, context.refusal));
  if (source.readErrno != 0) throw ImageError(cannotRead(name, std::strerror(source.readErrno)));
  if (source.endReached) throw ImageError(cannotRead(name, "truncated PNG file"));
  throw ImageError(cannotRead(name, "damaged PNG file (" + context.libpngMessage + ")"));
}

}  // namespace

bool hasPngSignature(const uint8_t* data, size_t size) {
  return size >= kSignatureSize && png_sig_cmp(data, 0, kSignatureSize) == 0;
}

RgbaImage readPngFile(std::FILE* file, const std::string& name, const ImageReadOptions& options,
                      ImageMetadata* metadata) {
  ByteSource source;
  source.file = file;
  struct stat info {};
  if (::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
    source.size = static_cast<size_t>(info.st_size);
  }
  return decode(source, name, options, metadata);
}

RgbaImage readPngBytes(const uint8_t* data, size_t size, const std::string& name,
                       const ImageReadOptions& options, ImageMetadata* metadata) {
  ByteSource source;
  source.data = data;
  source.size = size;
  return decode(source, name, options, metadata);
}

}  // namespace fxhost
