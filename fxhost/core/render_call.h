// The render command as a host sends it for one frame: the host's records set for the frame, then
// one call for the whole frame, or one for each field of an interleaved frame in the field order.
// The buffers are the caller's; nothing is copied or allocated here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "effect_host.h"
#include "host_session.h"

namespace fxhost {

enum class FieldOrder {
  kWholeFrame,
  kUpperFirst,  // field 1 (the even rows, from row 0), then field 2
  kLowerFirst,  // field 2 (the odd rows), then field 1
};

struct FrameSetup {
  // The layer's size at full resolution (HostInput width and height).
  int32_t layerWidth = 0;
  int32_t layerHeight = 0;
  Ratio downsampleX{1, 1};
  Ratio downsampleY{1, 1};  // of the frame; a field's is halved once more
  Ratio pixelAspect{1, 1};
  int32_t originX = 0;  // where the layer begins in the input buffer
  int32_t originY = 0;
  FieldOrder fields = FieldOrder::kWholeFrame;
  PixelFormat reportedFormat = PIXEL_FORMAT_BGRA;  // what getPixelFormat answers for the output
};

// Whole frames; for fields, each is presented as a view into its frame.
struct FrameBuffers {
  PixelBuffer input{};
  PixelBuffer output{};
  std::optional<PixelBuffer> background;  // offered in background mode 2 when present
};

struct FieldCall {
  int32_t field = 0;  // HostInput.field: 0 whole frame, 1 or 2
  int32_t result = 0;
  bool tookBackground = false;  // the effect asked for the offered background frame
};

// One field of an interleaved frame: field 1 the even rows (from row 0), field 2 the odd rows,
// both with twice the frame's row bytes.
PixelBuffer fieldOf(const PixelBuffer& frame, int32_t field);

// Sends the render command for the frame and returns the first failing result, or 0. `afterCall`,
// when given, hears each call as it returns. The session's records point at no buffer afterwards.
int32_t renderFrame(HostSession& session, const FrameSetup& setup, const FrameBuffers& buffers,
                    const std::function<void(const FieldCall&)>& afterCall = {});

}  // namespace fxhost
