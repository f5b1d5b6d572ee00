// One frame rendered as a real host renders it: the layer downsampled by the host's factors,
// placed inside a larger input buffer when a source origin is asked for, converted to the pixel
// format, handed over together with an output buffer (and a background frame, when one is
// offered), as a whole frame or as two fields of an interleaved frame. The pixel memory is the
// caller's to choose: the strict host's guard-paged frames (checks/), or any other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effect_host.h"
#include "frame_allocator.h"
#include "host_error.h"
#include "host_session.h"
#include "image.h"
#include "render_call.h"

namespace fxhost {

class RenderError : public HostError {
 public:
  using HostError::HostError;
};

struct RenderSettings {
  PixelFormat format = PIXEL_FORMAT_BGRA;  // of every buffer; bgra or vuya
  // What getPixelFormat answers for the output; unset: `format`.
  std::optional<PixelFormat> reportedFormat;
  FieldOrder fields = FieldOrder::kWholeFrame;
  Ratio downsampleX{1, 1};  // each in (0, 1]
  Ratio downsampleY{1, 1};
  Ratio pixelAspect{1, 1};
  // Offered in background mode 2; the layer's size, prepared as the layer is.
  std::optional<RgbaImage> background;
  // The input buffer is the (downsampled) layer with this many transparent pixels on the left and
  // right, rows on the top and bottom; the layer begins at (originX, originY) in it.
  int32_t originX = 0;
  int32_t originY = 0;
  // Bytes, in the format, that the output buffer holds before the first call.
  std::array<uint8_t, 4> outputFill{0, 0, 0, 0};
  // RenderCall.frameAfter for every call; otherwise only where the result needs it (a call that
  // drew into the background frame), which saves a frame copy per call.
  bool keepCallFrames = true;
};

struct RenderCall {
  int32_t field = 0;  // HostInput.field
  int32_t result = 0;
  bool tookBackground = false;  // the effect asked for the background frame and was given it
  // The frame the call drew into (background or output), as it was after the call: the format's
  // bytes, rows packed. Empty when not kept (RenderSettings.keepCallFrames).
  std::vector<uint8_t> frameAfter;
};

struct RenderRun {
  int32_t width = 0;  // of the buffers handed over
  int32_t height = 0;
  std::vector<RenderCall> calls;  // stops after a failing call
  int32_t result = 0;             // the failing call's result, or 0
  RgbaImage image;                // the rendered frame
  // What the effect broke: the memory's canaries, the input it must only read.
  std::vector<std::string> faults;
};

// The size the host gives a layer of `size` pixels at this factor: size × num ÷ den, halves up.
int32_t scaledSize(int32_t size, Ratio factor);

// Straight-alpha area average (colours weighted by alpha, so transparent pixels bleed nothing).
RgbaImage downsample(const RgbaImage& image, Ratio factorX, Ratio factorY);

// Throws RenderError for settings no host would use or a background of the wrong size.
void checkRenderSettings(const RgbaImage& layer, const RenderSettings& settings);

// Renders with the session's current parameter values, in buffers from `frames`. Throws for what
// checkRenderSettings refuses and when pixel memory cannot be had; what the effect did is in the
// result.
RenderRun runRender(HostSession& session, const RgbaImage& layer, const RenderSettings& settings,
                    const FrameAllocator& frames);

// runRender, and the image; throws RenderError when the effect failed or broke something.
RgbaImage renderImage(HostSession& session, const RgbaImage& layer, const RenderSettings& settings,
                      const FrameAllocator& frames);
// The same, giving up the layer: it is released once the calls are done, so that at most three
// frames are held at once (layer, input and output buffers; then the buffers and the result).
RgbaImage renderImage(HostSession& session, RgbaImage&& layer, const RenderSettings& settings,
                      const FrameAllocator& frames);

}  // namespace fxhost
