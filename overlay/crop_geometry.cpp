/*
 * Turns the crop percentages into a rectangle of whole layer pixels, places eight handles on it,
 * and carries points between layer and window through the host's event callbacks. Both directions
 * pass through composition space, so each mapping is two callbacks whose order matters. Outline
 * corners keep the Fixed precision the callbacks return, while handles and single points end in
 * whole pixels. Hit testing builds on the rest: it takes a handle's layer position, maps it with
 * the function the caller passes, and measures the distance to the mouse. No state is kept between
 * calls.
 */
#include "crop_geometry.h"

#include <cstdlib>

#include "crop_params.h"
#include "fixed_point.h"

namespace crop {

namespace {

// The operations in this order are part of the result: 29 % of 100 pixels comes out as 28.
int32_t insetPixels(Fixed percent, int32_t size) {
  return truncateToInt32(static_cast<double>(percent) * 0x1p-16 / 100.0 *
                         static_cast<double>(size));
}

// Truncated toward zero, so a sum of -3 gives -1; the average of two int32 always fits.
int32_t midpoint(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) + b) / 2);
}

FixedPoint toFixedPoint(const IntPoint& point) {
  return FixedPoint{pixelsToFixed(point.h), pixelsToFixed(point.v)};
}

IntPoint toWholePixels(const FixedPoint& point) {
  return IntPoint{fixedToPixels(point.x), fixedToPixels(point.y)};
}

}  // namespace

// Right and Bottom are insets from the far edges, so they are subtracted from the layer size. With
// a width of 200, Left 25 and Right 25 give edges 50 and 150; Left 75 and Right 50 give 150 and
// 100, a crossed pair that is returned as it is.
CropRect computeCropRect(const HostInput* in, ParamRecord* const* params) {
  const int32_t left = insetPixels(params[kCropParamLeft]->u.value, in->width);
  const int32_t top = insetPixels(params[kCropParamTop]->u.value, in->height);
  const int32_t rightInset = insetPixels(params[kCropParamRight]->u.value, in->width);
  const int32_t bottomInset = insetPixels(params[kCropParamBottom]->u.value, in->height);
  // Subtracted in 64 bits because a negative inset added to a large size could exceed int32.
  return CropRect{left, top, saturateToInt32(static_cast<int64_t>(in->width) - rightInset),
                  saturateToInt32(static_cast<int64_t>(in->height) - bottomInset)};
}

// The source is read in full before the destination is written, which is what lets both be the
// same point.
void layerToWindowPoint(const HostInput* in, const EventRecord* event, const IntPoint* source,
                        IntPoint* destination, FixedPoint* buffer) {
  *buffer = toFixedPoint(*source);
  event->callbacks.layerToView(event->callbackRef, event->contextHandle, in->currentTime,
                               in->timeScale, buffer);
  event->callbacks.viewToWindow(event->callbackRef, event->contextHandle, buffer);
  *destination = toWholePixels(*buffer);
}

void windowToLayerPoint(const HostInput* in, const EventRecord* event, const IntPoint* source,
                        IntPoint* destination, FixedPoint* buffer) {
  *buffer = toFixedPoint(*source);
  event->callbacks.windowToView(event->callbackRef, event->contextHandle, buffer);
  event->callbacks.viewToLayer(event->callbackRef, event->contextHandle, in->currentTime,
                               in->timeScale, buffer);
  *destination = toWholePixels(*buffer);
}

std::array<FixedPoint, 4> mapCropCorners(const HostInput* in, const EventRecord* event,
                                         const CropRect& rect) {
  const Fixed left = pixelsToFixed(rect.left);
  const Fixed top = pixelsToFixed(rect.top);
  const Fixed right = pixelsToFixed(rect.right);
  const Fixed bottom = pixelsToFixed(rect.bottom);
  std::array<FixedPoint, 4> corners = {FixedPoint{left, top}, FixedPoint{right, top},
                                       FixedPoint{right, bottom}, FixedPoint{left, bottom}};
  // The callbacks overwrite each corner in place, so this pass must finish a corner before the
  // next pass takes it from composition space to the window.
  for (FixedPoint& corner : corners) {
    event->callbacks.layerToView(event->callbackRef, event->contextHandle, in->currentTime,
                                 in->timeScale, &corner);
  }
  for (FixedPoint& corner : corners) {
    event->callbacks.viewToWindow(event->callbackRef, event->contextHandle, &corner);
  }
  return corners;
}

IntPoint handlePosition(const CropRect& rect, CropHandle handle) {
  switch (handle) {
    case CropHandle::TopLeft:
      return IntPoint{rect.left, rect.top};
    case CropHandle::TopRight:
      return IntPoint{rect.right, rect.top};
    case CropHandle::BottomLeft:
      return IntPoint{rect.left, rect.bottom};
    case CropHandle::BottomRight:
      return IntPoint{rect.right, rect.bottom};
    case CropHandle::LeftMiddle:
      // The midpoint is taken in layer pixels, before any mapping: edges 10 and 15 give 12.
      return IntPoint{rect.left, midpoint(rect.top, rect.bottom)};
    case CropHandle::RightMiddle:
      return IntPoint{rect.right, midpoint(rect.top, rect.bottom)};
    case CropHandle::TopMiddle:
      return IntPoint{midpoint(rect.left, rect.right), rect.top};
    case CropHandle::BottomMiddle:
      return IntPoint{midpoint(rect.left, rect.right), rect.bottom};
  }
  return IntPoint{rect.left, rect.top};
}

// The mapping has to lead from layer to window pixels, since its result is compared with the
// mouse.
std::optional<CropHandle> hitTestHandles(const HostInput* in, const CropRect& rect,
                                         PointMapping mapping, const EventRecord* event,
                                         IntPoint mouse) {
  for (int32_t index = 0; index < kCropHandleCount; ++index) {
    const auto handle = static_cast<CropHandle>(index);
    IntPoint position = handlePosition(rect, handle);
    FixedPoint scratch{};
    mapping(in, event, &position, &position, &scratch);
    // In 64 bits: saturated coordinates far apart must not overflow the distance.
    const int64_t distance = std::llabs(static_cast<int64_t>(position.h) - mouse.h) +
                             std::llabs(static_cast<int64_t>(position.v) - mouse.v);
    // The first match wins, not the nearest, so on a small crop a corner hides a closer edge
    // midpoint. Offsets of 8 and 7 pixels sum to 15 and hit; 8 and 8 miss.
    if (distance < kHandleReach) return handle;
  }
  return std::nullopt;
}

}  // namespace crop
