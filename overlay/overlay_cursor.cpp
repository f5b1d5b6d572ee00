/*
 * Chooses the cursor shown over the crop handles in a composition window. It tests the same
 * rectangle and handles as the click handler, so a resize cursor appears where a click would take
 * hold of a handle.
 */
#include "crop_geometry.h"
#include "drag_state.h"
#include "overlay_events.h"

namespace crop {

namespace {

// Opposite handles share a cursor because they resize along the same line.
int32_t cursorForHandle(CropHandle handle) {
  switch (handle) {
    case CropHandle::TopLeft:
    case CropHandle::BottomRight:
      return kCursorResizeDiagonalTopLeft;
    case CropHandle::TopRight:
    case CropHandle::BottomLeft:
      return kCursorResizeDiagonalTopRight;
    case CropHandle::LeftMiddle:
    case CropHandle::RightMiddle:
      return kCursorResizeHorizontal;
    case CropHandle::TopMiddle:
    case CropHandle::BottomMiddle:
      return kCursorResizeVertical;
  }
  return kCursorDefault;
}

}  // namespace

int32_t onOverlayCursor(HostInput* in, ParamRecord** params, EventRecord* event) {
  const CropRect rect = computeCropRect(in, params);
  if ((*event->contextHandle)->windowType != kWindowTypeComposition) return kResultOk;

  event->info.setCursor = kCursorDefault;
  // The adjust-cursor info shares the per-event area with the drag state.
  event->info.continuation[kSlotDragCode] = DragNone;
  const std::optional<CropHandle> handle =
      hitTestHandles(in, rect, layerToWindowPoint, event, event->info.mousePoint);
  // Inside the rectangle but off the handles the default cursor stays, though a click there starts
  // a move.
  if (handle) event->info.setCursor = cursorForHandle(*handle);
  return kResultOk;
}

}  // namespace crop
