// The image codecs behind image_io: OpenImageIO's readers and writers, in a library of their own
// (lib/libfxhost_images.so beside the effect module) that is loaded the first time a picture
// other than PNG, JPEG or OpenEXR is read or written, or one with what fxhost's own PNG, JPEG and
// OpenEXR code leaves to OpenImageIO. A program that only renders clips, or PNG, JPEG and OpenEXR
// stills, never maps OpenImageIO and the few hundred libraries under it (about 0.2 s and 100 MB a
// run).
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image_io.h"

namespace fxhost {

// The messages and names both sides build.
inline std::string cannotRead(const std::string& name, const std::string& why) {
  return "cannot read '" + name + "': " + why;
}
inline std::string cannotWrite(const std::string& name, const std::string& why) {
  return "cannot write '" + name + "': " + why;
}
inline std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where an encoder's bytes go: the host's output file, seen through these calls only, so that the
// codecs link nothing of the host's. Every call may throw (OutputError, Interrupted).
class EncodeTarget {
 public:
  virtual ~EncodeTarget() = default;
  // As the user gave it, for messages.
  virtual const std::string& path() const = 0;
  // A stream that cannot seek back (standard output, a FIFO): bytes go on in order, by write().
  virtual bool writesThrough() const = 0;
  virtual void write(const void* data, size_t size) = 0;
  virtual void writeAt(const void* data, size_t size, int64_t offset) = 0;
  virtual size_t readAt(void* data, size_t size, int64_t offset) = 0;
  // Throws once the program has been asked to stop.
  virtual void checkInterrupted() = 0;
};

struct ImageCodecs {
  // A regular file by name (`shown` in messages), or bytes in memory (their signature tells the
  // format). The declared sizes have been checked already.
  RgbaImage (*decodeFile)(const std::string& path, const std::string& shown,
                          const ImageReadOptions& options, ImageMetadata* metadata);
  RgbaImage (*decodeBytes)(const uint8_t* data, size_t size, const std::string& name,
                           const ImageReadOptions& options, ImageMetadata* metadata);
  ImageSize (*readSize)(const std::string& path);
  // The writer's refusals of a format (by its name or extension) and options, before any pixel.
  void (*checkOutputFormat)(const std::string& path, const std::string& format,
                            const ImageWriteOptions& options);
  // The whole picture encoded into `target`; the caller finishes the file. Throws ImageError
  // naming target.path(), or what the target threw.
  void (*encode)(EncodeTarget& target, const std::string& format, const RgbaImage& image,
                 const ImageWriteOptions& options);
};

// The library loaded (once, thread-safe), from <executable dir>/../lib or beside the executable.
// Throws ImageCodecsError when it cannot be.
const ImageCodecs& imageCodecs();

}  // namespace fxhost

// What the library exports.
extern "C" const fxhost::ImageCodecs* fxhostImageCodecs();
