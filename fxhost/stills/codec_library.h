// The libraries of image codecs beside the program (lib/libfxhost_images.so, lib/libfxhost_exr.so),
// each loaded the first time a picture needs it.
#pragma once

#include <string>

namespace fxhost {

// `file` opened from <executable dir>/../lib or beside the executable, never closed, and what its
// `entry` function returns. Null when it cannot be loaded, with `failure` saying why.
const void* loadCodecLibrary(const std::string& file, const char* entry, std::string& failure);

}  // namespace fxhost
