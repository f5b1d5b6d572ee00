#pragma once

#include <cstdint>

#include "effect_host.h"

namespace crop {

// The render command: crops params[0]'s layer into output (or into the host's background frame)
// by transparent fill, zoom or feathered copy. Returns kResultOk, kResultUnsupportedPixelFormat
// when the output is neither "bgra" nor "vuya" (nothing written), or kResultOutOfMemory when the
// scaler finds no memory (the output is then transparent black).
int32_t renderFrame(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output);

}  // namespace crop
