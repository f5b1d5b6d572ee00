// fxhost's PNG reader on any bytes. The fuzz build reads past bad checksums (CRC and Adler-32),
// so that mutated chunks reach the decoder; fuzz/png.dict names the chunks.
//
// What must hold: it either returns a picture whose size is within the reader's limits and whose
// pixel store matches it, or throws ImageError with a message that names the file; nothing else
// escapes. A run reads with a budget of a million pixels: a header asking for more is refused by
// the reader's own limit before any allocation, so a run never spends its time and memory on one
// huge, mostly missing picture.
#include <string>

#include "fuzz_cases.h"
#include "image_io.h"
#include "png_reader.h"

namespace crop::fuzz {

namespace {

constexpr int64_t kFuzzPixelBudget = int64_t{1} << 20;
constexpr char kName[] = "fuzz.png";

}  // namespace

std::string runPngCase(const uint8_t* data, size_t size) {
  const std::string prefix = std::string("cannot read '") + kName + "': ";
  try {
    fxhost::ImageReadOptions options;
    options.maxPixels = kFuzzPixelBudget;
    const fxhost::RgbaImage image = fxhost::readPngBytes(data, size, kName, options, nullptr);
    if (image.width <= 0 || image.height <= 0 || image.width > fxhost::kMaxImageSide ||
        image.height > fxhost::kMaxImageSide ||
        int64_t{image.width} * image.height > kFuzzPixelBudget) {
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
