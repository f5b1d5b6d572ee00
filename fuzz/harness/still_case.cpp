// A still file read as `fxhost render -i` reads it: the declared sizes checked from the file's
// bytes, then fxhost's PNG reader or OpenImageIO. The first byte names the file's extension (the
// readers choose by content, OpenImageIO tries the extension's reader first); the rest is the
// file. A run reads with a budget of a million pixels.
//
// What must hold: the read returns a picture within the budget whose pixel store matches its
// size, or throws ImageError naming the file; nothing else escapes. A file refused as damaged is
// read again with damage accepted, which must give a picture and say what was missing, or refuse
// the same way.
#include <string>

#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "image_io.h"
#include "media_file.h"

namespace crop::fuzz {

namespace {

constexpr int64_t kFuzzPixelBudget = int64_t{1} << 20;
constexpr const char* kExtensions[] = {".png", ".jpg", ".tif", ".gif", ".webp", ".exr"};

std::string checkPicture(const fxhost::RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      int64_t{image.width} * image.height > kFuzzPixelBudget) {
    return "read a picture of " + std::to_string(image.width) + " x " +
           std::to_string(image.height) + " pixels";
  }
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return "a " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           " picture came with " + std::to_string(image.pixels.size()) + " bytes";
  }
  return "";
}

// "" when the read gave a good picture or a good refusal; `damaged` tells whether the refusal
// was for damage.
std::string readOnce(const std::string& path, bool acceptDamaged, bool& damaged) {
  const std::string prefix = "cannot read '" + path + "': ";
  damaged = false;
  std::string damage;
  try {
    fxhost::ImageReadOptions options;
    options.maxPixels = kFuzzPixelBudget;
    options.acceptDamaged = acceptDamaged;
    options.damage = &damage;
    const std::string failure = checkPicture(fxhost::readImage(path, options));
    if (!failure.empty()) return failure;
    if (!damage.empty() && damage.find("'" + path + "'") == std::string::npos) {
      return "the note of damage does not name the file: \"" + damage + "\"";
    }
  } catch (const fxhost::ImageError& error) {
    const std::string message = error.what();
    if (message.rfind(prefix, 0) != 0 || message.size() == prefix.size()) {
      return "refused with the message \"" + message + "\"";
    }
    // Refused as damaged: the note fxhost ends such a refusal with. A library's message quoting
    // the file's bytes may hold the flag's name anywhere else.
    const std::string damageNote = " (--accept-damaged reads what there is)";
    damaged =
        message.size() >= damageNote.size() &&
        message.compare(message.size() - damageNote.size(), damageNote.size(), damageNote) == 0;
    if (acceptDamaged && damaged) return "refused as damaged with damage accepted: " + message;
  } catch (const std::exception& error) {
    return std::string("threw something other than ImageError: ") + error.what();
  }
  return "";
}

}  // namespace

std::string runStillCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  const char* extension = kExtensions[bytes.pick(std::size(kExtensions))];
  const size_t skip = size > 0 ? 1 : 0;
  const std::string path = writeScratchFile(data + skip, size - skip, extension);
  if (path.empty()) return "cannot write the scratch file";
  bool damaged = false;
  std::string failure = readOnce(path, false, damaged);
  if (failure.empty() && damaged) failure = readOnce(path, true, damaged);
  return failure;
}

}  // namespace crop::fuzz
