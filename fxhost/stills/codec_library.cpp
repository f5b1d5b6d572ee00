/*
 * Finds and opens codec libraries at run time, and decides which pictures the OpenEXR codecs
 * handle. Callers get the codec table through a load that happens once, while the signature and
 * option checks work without touching the library. Load failures travel as text from the loader to
 * the template in the header, which throws them.
 */
#include "codec_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "exr_codecs.h"
#include "host_error.h"
#include "module_loader.h"

namespace fxhost {

void* loadCodecLibrary(const std::string& file, const char* entry, std::string& failure) {
  // The installed layout (bin/ beside lib/, as the build tree has it) first, then beside the
  // executable.
  std::vector<std::filesystem::path> places;
  // A failure to find the program's own folder becomes `failure` text too, so callers have one way
  // to learn of it.
  try {
    const std::filesystem::path folder = executableDirectory();
    places = {(folder / ".." / "lib" / file).lexically_normal(), folder / file};
  } catch (const HostError& error) {
    failure = error.what();
    return nullptr;
  }
  // The error_code overload keeps exists from throwing; a place that cannot be examined counts as
  // absent.
  const auto found = std::find_if(places.begin(), places.end(), [](const auto& place) {
    std::error_code error;
    return std::filesystem::exists(place, error);
  });
  if (found == places.end()) {
    failure = "there is no " + places.front().string() + " (nor one beside the program)";
    return nullptr;
  }
  // Never closed: the codecs are the program's until it ends.
  void* library = ::dlopen(found->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    failure = why != nullptr ? why : found->string();
    return nullptr;
  }
  void* function = ::dlsym(library, entry);
  if (function == nullptr) failure = found->string() + " has no " + entry;
  return function;
}

// The size test comes first, so a file shorter than four bytes is simply not EXR.
bool hasExrSignature(const uint8_t* data, size_t size) {
  return size >= 4 && data[0] == 0x76 && data[1] == 0x2f && data[2] == 0x31 && data[3] == 0x01;
}

// Options outside this set return false: an explicit compression, another sample depth, or
// metadata carrying an ICC profile or resolution.
bool exrWriterTakes(const std::string& format, const ImageWriteOptions& options) {
  if (format != "exr" || options.compression) return false;
  if (options.depth != SampleDepth::kDefault && options.depth != SampleDepth::kHalf &&
      options.depth != SampleDepth::kFloat) {
    return false;
  }
  const ImageMetadata* metadata = options.metadata;
  return metadata == nullptr || (metadata->iccProfile.empty() && !metadata->xResolution &&
                                 !metadata->yResolution && metadata->resolutionUnit.empty());
}

// The signature is checked before exrCodecs is called, so other files never cause the library to
// load. An unopenable file gives nullopt, but a library that fails to load throws.
std::optional<ImageSize> exrFileSize(const std::string& path) {
  uint8_t signature[4] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  std::fclose(file);
  if (!hasExrSignature(signature, got)) return std::nullopt;
  return exrCodecs().readSize(path);
}

const ExrCodecs& exrCodecs() {
  return loadedCodecs<ExrCodecs>("libfxhost_exr.so", "fxhostExrCodecs");
}

}  // namespace fxhost
