#pragma once

#include <cstdint>

#include "effect_host.h"

namespace crop {

// Routes an event to the overlay by its kind; always 0.
int32_t dispatchEvent(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output,
                      EventRecord* event);

}  // namespace crop
