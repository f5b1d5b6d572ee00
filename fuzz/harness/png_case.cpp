// fxhost's PNG reader on any bytes.
//
// What must hold: it either returns a picture whose size is within the reader's limits and whose
// pixel store matches it, or throws ImageError with a message that names the file; nothing else
// escapes. Headers that ask for more than a million pixels within the limits are skipped, so a run
// never spends its time and memory on one huge, mostly missing picture; headers beyond the limits
// are read, as their refusal comes before any allocation.
#include <string>

#include "fuzz_cases.h"
#include "image_io.h"
#include "png_reader.h"

namespace crop::fuzz {

namespace {

constexpr int64_t kMaxFuzzPixels = int64_t{1} << 20;
constexpr char kName[] = "fuzz.png";

uint32_t bigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool isLargeButAccepted(const uint8_t* data, size_t size) {
  // Signature (8), chunk length (4), "IHDR" (4), width (4), height (4).
  if (size < 24 || std::string(reinterpret_cast<const char*>(data + 12), 4) != "IHDR") {
    return false;
  }
  const int64_t width = bigEndian32(data + 16);
  const int64_t height = bigEndian32(data + 20);
  return width <= fxhost::kMaxImageSide && height <= fxhost::kMaxImageSide &&
         width * height <= fxhost::kDefaultMaxPixels && width * height > kMaxFuzzPixels;
}

}  // namespace

std::string runPngCase(const uint8_t* data, size_t size) {
  if (isLargeButAccepted(data, size)) return "";
  const std::string prefix = std::string("cannot read '") + kName + "': ";
  try {
    const fxhost::RgbaImage image = fxhost::readPngBytes(data, size, kName, {}, nullptr);
    if (image.width <= 0 || image.height <= 0 || image.width > fxhost::kMaxImageSide ||
        image.height > fxhost::kMaxImageSide ||
        int64_t{image.width} * image.height > fxhost::kDefaultMaxPixels) {
      return "read a picture of " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " pixels";
    }
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
      return "a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
             " picture came with " + std::to_string(image.pixels.size()) + " bytes";
    }
  } catch (const fxhost::ImageError& error) {
    const std::string message = error.what();
    if (message.rfind(prefix, 0) != 0 || message.size() == prefix.size()) {
      return "refused with the message \"" + message + "\"";
    }
  } catch (const std::exception& error) {
    return std::string("threw something other than ImageError: ") + error.what();
  }
  return "";
}

}  // namespace crop::fuzz
