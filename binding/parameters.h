// The six controls the effect declares, and the greying-out of Edge Feather while Zoom is on.
#pragma once

#include <cstdint>

#include "crop_params.h"
#include "effect_host.h"

namespace crop {

int32_t declareParameters(HostInput* in, HostOutput* out, ParamRecord** params,
                          PixelBuffer* output);

int32_t updateParameterUi(HostInput* in, HostOutput* out, ParamRecord** params,
                          PixelBuffer* output);

}  // namespace crop
