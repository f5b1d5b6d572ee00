#include "png_io.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fxhost {

namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kRgbaBytes = 4;
constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;  // libpng's own suggested bound

std::string cannotRead(const std::string& name, const std::string& why) {
  return "cannot read '" + name + "': " + why;
}

std::string cannotWrite(const std::string& name, const std::string& why) {
  return "cannot write '" + name + "': " + why;
}

// Where the bytes come from: an open file or a block in memory.
struct ByteSource {
  FILE* file = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  bool endReached = false;
  int readErrno = 0;
  int64_t maxPixels = kMaxPngPixels;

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

  ~ReadContext() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

void onLibpngError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message != nullptr ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings (a known-bad colour profile and the like) do not stop reading and are not shown.
void onLibpngWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep into, size_t count) {
  auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
  if (context->source->read(into, count) < count) png_error(png, "file ends early");
}

std::string dimensionsText(png_uint_32 width, png_uint_32 height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Returns false when reading stopped; the context then says why.
bool decodeInto(ReadContext& context, RgbaImage& image) {
  context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context.libpngMessage, onLibpngError,
                                       onLibpngWarning);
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

  png_set_read_fn(context.png, &context, onRead);
  png_set_sig_bytes(context.png, static_cast<int>(kSignatureSize));
  // Our own limits below give the clearer message.
  png_set_user_limits(context.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // libpng allocates a chunk's buffer from its declared length before reading its bytes, so a
  // few bytes of file could ask for gigabytes (an sPLT chunk does). Of the ancillary chunks only
  // tRNS changes the pixels read here: every other one is skipped unread, and none may be large.
  static constexpr png_byte kKeptChunks[] = "tRNS";
  png_set_keep_unknown_chunks(context.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(context.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKeptChunks, 1);
  png_set_chunk_malloc_max(context.png, kMaxChunkBytes);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzed bytes seldom carry valid checksums; reading past them lets the fuzzer reach the decoder.
  png_set_crc_action(context.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(context.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(context.png, context.info);

  const png_uint_32 width = png_get_image_width(context.png, context.info);
  const png_uint_32 height = png_get_image_height(context.png, context.info);
  if (width > static_cast<png_uint_32>(kMaxPngSide) ||
      height > static_cast<png_uint_32>(kMaxPngSide)) {
    context.refusal = "image is " + dimensionsText(width, height) + "; at most " +
                      std::to_string(kMaxPngSide) + " wide and tall are accepted";
    return false;
  }
  if (static_cast<int64_t>(width) * height > context.source->maxPixels) {
    context.refusal = "image is " + dimensionsText(width, height) + ", more than " +
                      std::to_string(context.source->maxPixels) + " pixels in all";
    return false;
  }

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
    // Row by row, growing as the data arrives: a truncated file with a large header never gets
    // the whole picture's memory.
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

RgbaImage decode(ByteSource& source, const std::string& name) {
  uint8_t signature[kSignatureSize];
  const size_t got = source.read(signature, kSignatureSize);
  if (source.readErrno != 0) throw PngError(cannotRead(name, std::strerror(source.readErrno)));
  if (got < kSignatureSize || png_sig_cmp(signature, 0, kSignatureSize) != 0) {
    throw PngError(cannotRead(name, "not a PNG file"));
  }
  ReadContext context;
  context.source = &source;
  RgbaImage image;
  if (decodeInto(context, image)) return image;
  if (!context.refusal.empty()) throw PngError(cannotRead(name, context.refusal));
  if (source.readErrno != 0) throw PngError(cannotRead(name, std::strerror(source.readErrno)));
  if (source.endReached) throw PngError(cannotRead(name, "truncated PNG file"));
  throw PngError(cannotRead(name, "damaged PNG file (" + context.libpngMessage + ")"));
}

struct WriteContext {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string libpngMessage;
  std::vector<png_const_bytep> rows;

  ~WriteContext() { png_destroy_write_struct(&png, info != nullptr ? &info : nullptr); }
};

bool encodeInto(WriteContext& context, const RgbaImage& image) {
  context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context.libpngMessage,
                                        onLibpngError, onLibpngWarning);
  if (context.png == nullptr) return false;
  context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) return false;
  if (setjmp(png_jmpbuf(context.png))) return false;

  png_init_io(context.png, context.file);
  png_set_IHDR(context.png, context.info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(context.png, context.info);
  for (const png_const_bytep row : context.rows) png_write_row(context.png, row);
  png_write_end(context.png, nullptr);
  return true;
}

// A name beside `path` that no other writer (another fxhost, another thread) is using.
std::string temporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

RgbaImage readPng(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw PngError(cannotRead(path, std::strerror(errno)));
  ByteSource source;
  source.file = file;
  try {
    RgbaImage image = decode(source, path);
    std::fclose(file);
    return image;
  } catch (...) {
    std::fclose(file);
    throw;
  }
}

RgbaImage readPngBytes(const uint8_t* data, size_t size, const std::string& name,
                       int64_t maxPixels) {
  ByteSource source;
  source.data = data;
  source.size = size;
  source.maxPixels = std::min(maxPixels, kMaxPngPixels);
  return decode(source, name);
}

void writePng(const std::string& path, const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxPngSide ||
      image.height > kMaxPngSide) {
    throw PngError(cannotWrite(path, "image of " + std::to_string(image.width) + " x " +
                                         std::to_string(image.height) + " pixels"));
  }
  const size_t rowBytes = static_cast<size_t>(image.width) * kRgbaBytes;
  if (image.pixels.size() != rowBytes * static_cast<size_t>(image.height)) {
    throw PngError(cannotWrite(path, "pixel data does not match the image size"));
  }

  std::string temporary;
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporary = temporaryNameFor(path);
    // 0666 and the umask, as for any file the user creates.
    descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) throw PngError(cannotWrite(path, std::strerror(errno)));
  FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throw PngError(cannotWrite(path, std::strerror(error)));
  }

  std::string failure;
  {
    WriteContext context;
    context.file = file;
    context.rows.reserve(static_cast<size_t>(image.height));
    for (int32_t y = 0; y < image.height; ++y) {
      context.rows.push_back(image.pixels.data() + static_cast<size_t>(y) * rowBytes);
    }
    errno = 0;
    if (!encodeInto(context, image)) {
      failure = errno != 0 ? std::strerror(errno) : context.libpngMessage;
    }
  }
  if (std::fflush(file) != 0 && failure.empty()) failure = std::strerror(errno);
  if (::fsync(::fileno(file)) != 0 && failure.empty() && errno != EINVAL) {
    failure = std::strerror(errno);
  }
  if (std::fclose(file) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    throw PngError(cannotWrite(path, failure));
  }
}

}  // namespace fxhost
