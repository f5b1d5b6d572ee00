// The overlay's event handlers, called by the event dispatch of the host binding.
#pragma once

#include <cstdint>

#include "effect_host.h"

namespace crop {

int32_t onOverlayClick(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output,
                       EventRecord* event);
int32_t onOverlayDrag(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output,
                      EventRecord* event);
void drawOverlay(HostInput* in, HostOutput* out, ParamRecord** params, EventRecord* event);
int32_t onOverlayCursor(HostInput* in, ParamRecord** params, EventRecord* event);

}  // namespace crop
