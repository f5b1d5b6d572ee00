// The libraries of image codecs beside the program (lib/libfxhost_images.so, lib/libfxhost_exr.so),
// each loaded the first time a picture needs it.
#pragma once

#include <mutex>
#include <string>

#include "image_io.h"

namespace fxhost {

// `file` opened from <executable dir>/../lib or beside the executable, never closed, and the
// address of its `entry` function. Null when it cannot be loaded, with `failure` saying why.
void* loadCodecLibrary(const std::string& file, const char* entry, std::string& failure);

// The codecs of `file` loaded once (thread-safe) and kept: each table type is one library's.
// Throws ImageCodecsError when the library cannot be loaded.
template <typename Codecs>
const Codecs& loadedCodecs(const char* file, const char* entry) {
  static std::once_flag once;
  static const Codecs* codecs = nullptr;
  static std::string failure;
  std::call_once(once, [file, entry] {
    // Called through its own type: `const Codecs* entry()`.
    using Entry = const Codecs* (*)();
    if (void* function = loadCodecLibrary(file, entry, failure)) {
      codecs = reinterpret_cast<Entry>(function)();
      if (codecs == nullptr) failure = std::string(file) + ": " + entry + " gave no codecs";
    }
  });
  if (codecs == nullptr) throw ImageCodecsError("the image codecs cannot be loaded: " + failure);
  return *codecs;
}

}  // namespace fxhost
