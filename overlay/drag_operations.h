// The two operations a drag event is routed to.
#pragma once

#include "crop_geometry.h"
#include "effect_host.h"

namespace crop {

// Moves the edges of the held handle (drag codes 2 to 9) to the mouse; Shift keeps the layer's
// proportions.
void dragCropHandle(HostInput* in, HostOutput* out, ParamRecord** params, PointMapping mapping,
                    EventRecord* event);

// Moves the whole rectangle by the mouse movement since the anchor, stopping at the borders.
void moveCropRect(HostInput* in, HostOutput* out, ParamRecord** params, PointMapping mapping,
                  EventRecord* event);

}  // namespace crop
