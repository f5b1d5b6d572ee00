#include "render_frame.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "crop_edges.h"
#include "crop_params.h"
#include "feathered_crop.h"
#include "rastermill.h"
#include "suite_access.h"

namespace crop {

namespace {

bool isUsable(const PixelBuffer& buffer) {
  // A row stride of INT32_MIN cannot be negated for the bottom-up view of the library.
  return buffer.data != nullptr && buffer.width > 0 && buffer.height > 0 &&
         buffer.rowBytes != std::numeric_limits<int32_t>::min();
}

FrameView viewOf(void* data, int32_t rowBytes, int32_t width, int32_t height) {
  return {static_cast<uint8_t*>(data), rowBytes, width, height};
}

// Returns the format code for the output, or 0 when the host reports a format we cannot render.
int32_t queryFormatCode(HostInput* in, HostOutput* out, PixelBuffer* output, uint32_t* word) {
  *word = PIXEL_FORMAT_BGRA;
  const PixelFormatSuite1* suite = nullptr;
  acquireHostSuite(in, out, PIXEL_FORMAT_SUITE_NAME, PIXEL_FORMAT_SUITE_VERSION, &suite);
  if (suite == nullptr) return RM_FORMAT_BGRA;
  if (suite->getPixelFormat != nullptr) suite->getPixelFormat(output, word);
  releaseHostSuite(in, out, PIXEL_FORMAT_SUITE_NAME, PIXEL_FORMAT_SUITE_VERSION);
  if (*word == PIXEL_FORMAT_VUYA) return RM_FORMAT_VUYA;
  if (*word == PIXEL_FORMAT_BGRA) return RM_FORMAT_BGRA;
  return 0;
}

// word still holds the pixel format; the host overwrites it with the background mode.
PixelBuffer* queryBackgroundFrame(HostInput* in, HostOutput* out, uint32_t* word) {
  const BackgroundFrameSuite1* suite = nullptr;
  acquireHostSuite(in, out, BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION, &suite);
  if (suite == nullptr) return nullptr;
  PixelBuffer* frame = nullptr;
  if (suite->getBackgroundFrame != nullptr) suite->getBackgroundFrame(in->effectRef, &frame, word);
  releaseHostSuite(in, out, BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION);
  return *word == kBackgroundModeFrame ? frame : nullptr;
}

}  // namespace

int32_t renderFrame(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output) {
  if (in == nullptr || out == nullptr || params == nullptr || output == nullptr) return kResultOk;
  for (int32_t i = 0; i < kCropParamCount; ++i) {
    if (params[i] == nullptr) return kResultOk;
  }
  const PixelBuffer& input = params[kCropParamInput]->u.layer;
  const CropPercentages crop{params[kCropParamLeft]->u.value, params[kCropParamTop]->u.value,
                             params[kCropParamRight]->u.value, params[kCropParamBottom]->u.value};
  const RenderGeometry geometry = computeRenderGeometry(*in, crop, input.width, input.height);
  const CropEdges& edges = geometry.edges;

  uint32_t word = 0;
  const int32_t formatCode = queryFormatCode(in, out, output, &word);
  if (formatCode == 0) return kResultUnsupportedPixelFormat;
  PixelBuffer* background = queryBackgroundFrame(in, out, &word);
  // A frame that cannot be drawn into is no offer: the output gets the render instead.
  if (background != nullptr && !isUsable(*background)) background = nullptr;
  if (!isUsable(*output)) return kResultOk;

  const auto fillOutput = [&] {
    RM_FillWithTransparentBlack(output->data, output->rowBytes, output->width, output->height,
                                formatCode);
  };
  // Every path that cannot draw the kept region leaves the output transparent black, never the
  // host's old bytes; a background frame keeps what it shows.
  const auto drawNothing = [&](int32_t result) {
    if (background == nullptr) fillOutput();
    return result;
  };

  if (isEmptyCrop(geometry.fractions)) return drawNothing(kResultOk);
  const bool zoom = params[kCropParamZoom]->u.value != 0;
  // The zoom writes every pixel of the output, so it needs no fill of its own.
  if (background == nullptr && !zoom) fillOutput();
  if (!isUsable(input)) return zoom ? drawNothing(kResultOk) : kResultOk;

  const PixelBuffer& target = background != nullptr ? *background : *output;
  const int32_t fieldMode = fieldModeFor(in->field);
  const FrameView source =
      toFrameGeometry(viewOf(input.data, input.rowBytes, input.width, input.height), in->field);

  if (!zoom) {
    // The kernel copies each pixel to its own place: only the area all buffers share.
    const int32_t areaWidth = std::min({input.width, output->width, target.width});
    const int32_t areaHeight = std::min({input.height, output->height, target.height});
    const FrameView destination =
        toFrameGeometry(viewOf(target.data, target.rowBytes, areaWidth, areaHeight), in->field);
    const FeatherWidths feather = computeFeather(params[kCropParamEdgeFeather]->u.value, geometry);
    copyFeatheredCrop(source.data, source.rowBytes, destination.data, destination.rowBytes,
                      fieldMode, edges.left, edges.top, edges.right, edges.bottom, areaWidth,
                      destination.height, feather.x, feather.y);
    return kResultOk;
  }

  // Edges that only a hostile host or project produce (no extent, or not numbers) give no
  // finite scale: the kept region is empty.
  if (!(edges.right > edges.left && edges.bottom > edges.top)) return drawNothing(kResultOk);
  // The scaler covers the output whatever the input's size; a smaller background frame bounds
  // what can be written into it.
  const FrameView destination =
      toFrameGeometry(viewOf(target.data, target.rowBytes, std::min(output->width, target.width),
                             std::min(output->height, target.height)),
                      in->field);
  const ZoomPlacement placement = computeZoomPlacement(edges, source.width, source.height,
                                                       destination.width, destination.height);
  const int32_t scaled = RM_Motion(
      lastRowAddress(source), -source.rowBytes, source.width, source.height, formatCode, fieldMode,
      nullptr, lastRowAddress(destination), -destination.rowBytes, destination.width,
      destination.height, formatCode, fieldMode, 1, 1, placement.dstOrigin, placement.srcOrigin,
      placement.scale, 0, 1.0f, false, 0, false, fieldMode, 4, true);
  if (scaled == RM_OK) return kResultOk;
  // A refused call wrote nothing: a layout the scaler cannot take (a field in a buffer of its
  // own has rows that overlap in frame geometry) shows as an empty crop.
  return drawNothing(scaled == RM_ERR_OUT_OF_MEMORY ? kResultOutOfMemory : kResultOk);
}

}  // namespace crop
