/*
 * Starts a crop gesture on a click and routes the drag events that follow. The click leaves a drag
 * code in the continuation slots, and the drag handler reads it to choose between moving the
 * rectangle and dragging a handle. A code outside 1 to 9 leaves the drag event unhandled.
 */
#include "crop_geometry.h"
#include "drag_operations.h"
#include "drag_state.h"
#include "fixed_point.h"
#include "overlay_events.h"
#include "windowing.h"

namespace crop {

namespace {

bool isInComposition(const EventRecord* event) {
  return (*event->contextHandle)->windowType == kWindowTypeComposition;
}

// PtInRect leaves out the right and bottom edges: with left 10 and right 20, x 10 is inside and x
// 20 is not. Crossed edges contain no point, so such a rectangle cannot be moved.
bool containsLayerPoint(const CropRect& rect, const IntPoint& point) {
  return PtInRect(&rect, WindowPoint{point.h, point.v}) != 0;
}

}  // namespace

int32_t onOverlayClick(HostInput* in, HostOutput*, ParamRecord** params, PixelBuffer*,
                       EventRecord* event) {
  const CropRect rect = computeCropRect(in, params);
  if (!isInComposition(event)) return kResultOk;

  EventInfo& info = event->info;
  // A handle is tested first: it wins over the inside of the rectangle.
  if (const std::optional<CropHandle> handle =
          hitTestHandles(in, rect, layerToWindowPoint, event, info.mousePoint)) {
    info.continuation[kSlotDragCode] = dragCodeForHandle(*handle);
    // A 1 left from an earlier gesture would make DragFeedback::open skip the opening draw.
    info.continuation[kSlotFeedbackStarted] = 0;
    info.requestDrag = 1;
    event->eventOutFlags = kEventOutFlagHandled;
    return kResultOk;
  }

  IntPoint layerPoint{};
  FixedPoint buffer{};
  windowToLayerPoint(in, event, &info.mousePoint, &layerPoint, &buffer);
  if (containsLayerPoint(rect, layerPoint)) {
    info.requestDrag = 1;
    info.continuation[kSlotDragCode] = DragMove;
    // Pixel 100 is stored as 6553600. moveCropRect converts the anchor to layer coordinates on
    // each drag event.
    info.continuation[kSlotAnchorX] = pixelsToFixed(info.mousePoint.h);
    info.continuation[kSlotAnchorY] = pixelsToFixed(info.mousePoint.v);
    info.continuation[kSlotFeedbackStarted] = 0;
    event->eventOutFlags = kEventOutFlagHandled;
  } else {
    // Left unhandled, so the host goes on with the click itself.
    info.continuation[kSlotDragCode] = DragNone;
  }
  return kResultOk;
}

int32_t onOverlayDrag(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer*,
                      EventRecord* event) {
  if (!isInComposition(event)) return kResultOk;

  const intptr_t code = event->info.continuation[kSlotDragCode];
  if (code == DragMove) {
    moveCropRect(in, out, params, windowToLayerPoint, event);
    event->eventOutFlags = kEventOutFlagHandled;
  } else if (isHandleDragCode(code)) {
    dragCropHandle(in, out, params, windowToLayerPoint, event);
    event->eventOutFlags = kEventOutFlagHandled;
  }
  return kResultOk;
}

}  // namespace crop
