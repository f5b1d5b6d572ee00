/*
 * Reads and writes still pictures, picking for each one a codec: PNG, JPEG or OpenEXR code of the
 * host's own where it takes the job, otherwise OpenImageIO through imageCodecs(). On reading, the
 * leading bytes choose the decoder, not the file name; on writing, the format name or extension
 * and the options choose the encoder. Named files go through readFromFile, while streams are
 * collected in memory and handed to readImageBytes; both run checkBeforeDecoding before a decoder
 * sees the data. Writing checks the picture, settles the format, encodes into an OutputFile and
 * finishes it, and the overload that takes a path also commits it.
 */
#include "image_io.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "codec_library.h"
#include "declared_size.h"
#include "exr_codecs.h"
#include "image_codecs.h"
#include "interruption.h"
#include "jpeg_reader.h"
#include "jpeg_writer.h"
#include "module_loader.h"
#include "output_file.h"
#include "png_reader.h"
#include "png_writer.h"

namespace fxhost {

namespace {

// A file read from standard input may be this much larger than its decoded budget (headers,
// metadata, a format that compresses badly).
constexpr size_t kStdinSlackBytes = size_t{64} << 20;

// The declared sizes against the budget, and whether the file holds all it declares.
void checkBeforeDecoding(const ByteReader& read, const std::string& name,
                         const ImageReadOptions& options) {
  // Throws for a refused size, so it comes ahead of the truncation scan and applies even with
  // acceptDamaged.
  checkDeclaredSizes(read, name, options);
  const std::string missing = findTruncation(read);
  if (missing.empty()) return;
  if (!options.acceptDamaged) {
    throw ImageError(cannotRead(
        name, "damaged or truncated file: " + missing + " (--accept-damaged reads what there is)"));
  }
  // Reading goes on from here; the caller learns of the damage only if it supplied a string to
  // receive it.
  if (options.damage != nullptr) {
    *options.damage = "'" + name + "' is damaged or truncated: " + missing +
                      "; what is missing was read as the decoder filled it (--accept-damaged)";
  }
}

RgbaImage readFromFile(const std::string& path, const std::string& shown,
                       const ImageReadOptions& options, ImageMetadata* metadata) {
  // The system's reason first: OpenImageIO would only say that no reader took the file.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw ImageError(cannotRead(shown, std::strerror(errno)));
  // Zeroed, so that if fstat fails the file counts as neither folder nor regular and is read as a
  // stream below.
  struct stat info {};
  // Opening a folder read-only succeeds, so it has to be recognised by its type.
  const bool folder = ::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode);
  // The size means something only for a regular file: a pipe reports 0 while it still has data to
  // give.
  const bool empty = S_ISREG(info.st_mode) && info.st_size == 0;
  ::close(descriptor);
  if (folder) throw ImageError(cannotRead(shown, "a folder, not a file"));
  if (empty) throw ImageError(cannotRead(shown, "an empty file"));
  if (!S_ISREG(info.st_mode)) {
    // A FIFO or device has no name OpenImageIO can reopen and seek: its bytes go through memory.
    const int stream = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (stream < 0) throw ImageError(cannotRead(shown, std::strerror(errno)));
    std::vector<uint8_t> bytes;
    const size_t cap =
        static_cast<size_t>(options.maxPixels * kDecodeBytesPerBudgetPixel) + kStdinSlackBytes;
    std::vector<uint8_t> chunk(1 << 16);
    for (;;) {
      const ssize_t got = ::read(stream, chunk.data(), chunk.size());
      // A signal cut the read short before any byte came; trying again loses nothing.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // Kept now because close may overwrite errno before the message is built.
        const int error = errno;
        ::close(stream);
        throw ImageError(cannotRead(shown, std::strerror(error)));
      }
      if (got == 0) break;
      bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
      // Tested after each append, so memory passes the cap by at most one chunk of 65536 bytes
      // before the refusal, even if the stream never ends.
      if (bytes.size() > cap) {
        ::close(stream);
        throw ImageError(cannotRead(
            path, "more than " + std::to_string(cap) + " bytes, beyond the decoding budget"));
      }
    }
    ::close(stream);
    // Emptiness of a stream shows only once it has been read to its end.
    if (bytes.empty()) throw ImageError(cannotRead(shown, "an empty file"));
    return readImageBytes(bytes.data(), bytes.size(), shown, options, metadata);
  }
  {
    // The sizes the file declares, before any decoder allocates for them.
    const int checked = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (checked < 0) throw ImageError(cannotRead(shown, std::strerror(errno)));
    try {
      // pread takes explicit offsets, so the checks can jump about the file without sharing a
      // position. A failed read is reported as 0 bytes, the same as reading past the end.
      checkBeforeDecoding(
          [checked](uint64_t offset, void* out, size_t size) {
            const ssize_t got = ::pread(checked, out, size, static_cast<off_t>(offset));
            return got < 0 ? size_t{0} : static_cast<size_t>(got);
          },
          shown, options);
    } catch (...) {
      ::close(checked);
      throw;
    }
    ::close(checked);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw ImageError(cannotRead(shown, std::strerror(errno)));
    uint8_t signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    // `got` goes along with the buffer so that a file shorter than 8 bytes is not judged by the
    // zeros after its end.
    if (hasPngSignature(signature, got)) {
      // The signature read moved the position; the decoder must start at byte 0.
      std::rewind(file);
      try {
        RgbaImage image = readPngFile(file, shown, options, metadata);
        std::fclose(file);
        return image;
      } catch (...) {
        std::fclose(file);
        throw;
      }
    }
    if (hasJpegSignature(signature, got)) {
      std::rewind(file);
      try {
        std::optional<RgbaImage> image = readJpegFile(file, shown, options, metadata);
        std::fclose(file);
        // An empty result means this reader declines the file, not that it failed: failures throw.
        // The move hands over the pixel buffer, which returning *image would copy.
        if (image) return std::move(*image);
      } catch (...) {
        std::fclose(file);
        throw;
      }
      // Left to OpenImageIO's reader.
      return imageCodecs().decodeFile(path, shown, options, metadata);
    }
    // The decoders from here on open the file themselves by its path.
    std::fclose(file);
    if (hasExrSignature(signature, got)) {
      if (std::optional<RgbaImage> image = exrCodecs().decodeFile(path, shown, options, metadata)) {
        return std::move(*image);
      }
    }
  }
  return imageCodecs().decodeFile(path, shown, options, metadata);
}

std::string extensionOf(const std::string& path) {
  // A dot before the last slash belongs to a folder: "a.b/c" gives nothing, as does "pic.", while
  // "x.PNG" gives "png".
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot + 1 == path.size()) {
    return {};
  }
  return lowerCase(path.substr(dot + 1));
}

std::string formatFor(const std::string& path, const ImageWriteOptions& options) {
  if (!path.empty() && path.back() == '/') {
    throw ImageError(cannotWrite(path, "a folder, not a file name"));
  }
  // An explicit format wins over the extension: "a.jpg" with format "PNG" gives "png".
  const std::string format = lowerCase(options.format.empty() ? extensionOf(path) : options.format);
  if (format.empty()) {
    throw ImageError(cannotWrite(path, path == "-"
                                           ? "standard output needs --output-format FORMAT"
                                           : "no extension to choose the format by (such as "
                                             ".png; or --output-format FORMAT)"));
  }
  return format;
}

void checkPicture(const std::string& path, const RgbaImage& image) {
  // The signs are tested first, since a negative side would turn into a huge size_t. The cast
  // widens the whole product: 40000 x 20000 x 4 is 3200000000, too much for 32-bit int.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    throw ImageError(cannotWrite(path, "the picture has no pixels or the wrong number of them"));
  }
}

// The host's output file as the codecs see it.
class FileTarget final : public EncodeTarget {
 public:
  explicit FileTarget(OutputFile& file) : file_(file) {}
  const std::string& path() const override { return file_.path(); }
  bool writesThrough() const override { return file_.writesThrough(); }
  void write(const void* data, size_t size) override { file_.write(data, size); }
  void writeAt(const void* data, size_t size, int64_t offset) override {
    file_.writeAt(data, size, offset);
  }
  size_t readAt(void* data, size_t size, int64_t offset) override {
    return file_.readAt(data, size, offset);
  }
  // The qualified name reaches the free function; unqualified, the call would find this method and
  // recurse.
  void checkInterrupted() override { fxhost::checkInterrupted(); }

 private:
  // Not owned: the file must outlive this target, as it does in writeImage.
  OutputFile& file_;
};

}  // namespace

const ImageCodecs& imageCodecs() {
  return loadedCodecs<ImageCodecs>("libfxhost_images.so", "fxhostImageCodecs");
}

// Asks the writers in the same order as writeImage, so that the answer concerns the encoder that
// will run; keep the two in step.
void checkOutputFormat(const std::string& path, const ImageWriteOptions& options) {
  const std::string format = formatFor(path, options);
  if (format == "png" && pngWriterTakes(options)) return;
  if (jpegWriterTakes(format, options)) return;
  if (exrWriterTakes(format, options)) return;
  imageCodecs().checkOutputFormat(path, format, options);
}

ImageSize readImageSize(const std::string& path) {
  // Empty for anything but a readable OpenEXR file, which then falls to OpenImageIO.
  if (std::optional<ImageSize> size = exrFileSize(path)) return *size;
  return imageCodecs().readSize(path);
}

RgbaImage readImage(const std::string& path, const ImageReadOptions& options,
                    ImageMetadata* metadata) {
  if (path.empty()) throw ImageError("the input file name is empty");
  // A regular file redirected to standard input still takes the named-file route; a pipe is
  // gathered in memory.
  if (path == "-") return readFromFile("/dev/stdin", "standard input", options, metadata);
  return readFromFile(path, path, options, metadata);
}

RgbaImage readImageBytes(const uint8_t* data, size_t size, const std::string& name,
                         const ImageReadOptions& options, ImageMetadata* metadata) {
  if (size == 0) throw ImageError(cannotRead(name, "an empty file"));
  checkBeforeDecoding(
      [data, size](uint64_t offset, void* out, size_t wanted) {
        // Keeps the subtraction below from wrapping. With 10 bytes, offset 8 and 4 wanted, 2 are
        // copied.
        if (offset >= size) return size_t{0};
        const size_t got = std::min<size_t>(wanted, size - static_cast<size_t>(offset));
        std::memcpy(out, data + offset, got);
        return got;
      },
      name, options);
  if (hasPngSignature(data, size)) return readPngBytes(data, size, name, options, metadata);
  if (hasJpegSignature(data, size)) {
    if (std::optional<RgbaImage> image = readJpegBytes(data, size, name, options, metadata)) {
      return std::move(*image);
    }
  }
  if (hasExrSignature(data, size)) {
    if (std::optional<RgbaImage> image =
            exrCodecs().decodeBytes(data, size, name, options, metadata)) {
      return std::move(*image);
    }
  }
  return imageCodecs().decodeBytes(data, size, name, options, metadata);
}

void writeImage(const std::string& path, const RgbaImage& image, const ImageWriteOptions& options) {
  // Comes before the OutputFile exists, so a malformed picture never reaches the path.
  checkPicture(path, image);
  // The path's faults (a folder, a missing folder) come first: they are what the user must mend.
  OutputFile file(path);
  writeImage(file, image, options);
  // Reached only when encoding and finish() both succeeded; an exception skips it.
  file.commit();
}

void writeImage(OutputFile& file, const RgbaImage& image, const ImageWriteOptions& options) {
  const std::string& path = file.path();
  // Repeated because callers may come straight to this overload with a file of their own.
  checkPicture(path, image);
  const std::string format = formatFor(path, options);
  if (format == "png" && pngWriterTakes(options)) {
    writePng(file, image, options);
  } else if (jpegWriterTakes(format, options)) {
    writeJpeg(file, image, options);
  } else if (exrWriterTakes(format, options)) {
    FileTarget target(file);
    exrCodecs().encode(target, image, options);
  } else {
    FileTarget target(file);
    imageCodecs().encode(target, format, image, options);
  }
  // One finish for all four encoders; a codec library leaves it to the caller.
  file.finish();
}

std::string dimensionsText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Returns the reason for a refusal, or an empty string when the size is accepted; exactly
// maxPixels still passes.
std::string pictureSizeRefusal(int64_t width, int64_t height, int64_t maxPixels) {
  // Bounding each side first also keeps the product below from being formed out of huge declared
  // sizes.
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return "image is " + dimensionsText(width, height) + "; at most " +
           std::to_string(kMaxImageSide) + " wide and tall are accepted";
  }
  if (width * height > maxPixels) {
    return "image is " + dimensionsText(width, height) + ", more than " +
           std::to_string(maxPixels) + " pixels in all (--max-pixels raises the limit)";
  }
  return {};
}

}  // namespace fxhost
