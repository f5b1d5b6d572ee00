/*
 * Drives one frame through an effect's render command. The session's input record is filled once,
 * then each pass sets the field, the vertical downsample and the buffers, calls the effect and
 * hands the result to the callback. There is one pass for a whole frame or two for fields, and the
 * first failure ends them. Field passes use views into the same frame memory, so both halves land
 * interleaved in one output.
 */
#include "render_call.h"

namespace fxhost {

// Field 1 rounds its height up and field 2 rounds down, so an odd frame is covered exactly: 5 rows
// give rows 0, 2, 4 and rows 1, 3.
PixelBuffer fieldOf(const PixelBuffer& frame, int32_t field) {
  if (field == 1) return {frame.data, frame.rowBytes * 2, frame.width, (frame.height + 1) / 2};
  return {static_cast<uint8_t*>(frame.data) + frame.rowBytes, frame.rowBytes * 2, frame.width,
          frame.height / 2};
}

int32_t renderFrame(HostSession& session, const FrameSetup& setup, const FrameBuffers& buffers,
                    const std::function<void(const FieldCall&)>& afterCall) {
  HostInput& in = session.input();
  in.width = setup.layerWidth;
  in.height = setup.layerHeight;
  in.downsampleX = setup.downsampleX;
  in.pixelAspect = setup.pixelAspect;
  in.sourceOriginX = setup.originX;
  in.sourceOriginY = setup.originY;

  int32_t order[2] = {0, 0};
  int32_t calls = 1;
  if (setup.fields == FieldOrder::kUpperFirst) {
    order[0] = 1;
    order[1] = 2;
    calls = 2;
  } else if (setup.fields == FieldOrder::kLowerFirst) {
    order[0] = 2;
    order[1] = 1;
    calls = 2;
  }

  int32_t failure = kResultOk;
  for (int32_t i = 0; i < calls; ++i) {
    const int32_t field = order[i];
    in.field = field;
    // A field has half the frame's rows: its vertical resolution is halved once more.
    in.downsampleY =
        field == 0 ? setup.downsampleY : Ratio{setup.downsampleY.num, setup.downsampleY.den * 2};
    // The session is given the addresses of these locals, which end with the iteration. That is
    // why the format entry is forgotten after the call and the background offer is replaced or
    // withdrawn.
    PixelBuffer output = field == 0 ? buffers.output : fieldOf(buffers.output, field);
    PixelBuffer background{};
    if (buffers.background) {
      background = field == 0 ? *buffers.background : fieldOf(*buffers.background, field);
    }
    session.setInputLayer(field == 0 ? buffers.input : fieldOf(buffers.input, field));
    session.setPixelFormat(&output, setup.reportedFormat);
    session.offerBackgroundFrame(buffers.background ? &background : nullptr);

    FieldCall call;
    call.field = field;
    const int64_t askedBefore = session.backgroundRequests();
    call.result = session.call(kCmdRender, &output);
    call.tookBackground =
        buffers.background.has_value() && session.backgroundRequests() > askedBefore;
    session.forgetPixelFormat(&output);
    if (afterCall) afterCall(call);
    if (call.result != kResultOk) {
      failure = call.result;
      break;
    }
  }
  // The records pointed into memory that is the caller's.
  session.setInputLayer(PixelBuffer{});
  session.offerBackgroundFrame(nullptr);
  in.field = 0;
  in.downsampleY = setup.downsampleY;
  return failure;
}

}  // namespace fxhost
