#include <cstdint>

#include "crop_params.h"
#include "drag_feedback.h"
#include "drag_operations.h"
#include "drag_state.h"
#include "fixed_point.h"

namespace crop {

namespace {

// Sums and products run in 64 bits and saturate when stored, so that no stored value or mouse
// position can overflow; ordinary values never reach the limits.
Fixed anchorCoordinate(intptr_t slot) {
  return static_cast<Fixed>(static_cast<uint32_t>(static_cast<uintptr_t>(slot)));
}

// The division comes first: the movement is a whole multiple of 100 units and the remainder is
// dropped, not carried.
int64_t requestedMovement(Fixed current, Fixed anchor, int32_t size) {
  return saturateToInt32((static_cast<int64_t>(current) - anchor) / size * 100);
}

// Holds the anchor back by the refused part of the movement, so the rectangle moves again only
// once the mouse is back where it stopped.
Fixed heldBackAnchor(Fixed current, int64_t refused, int32_t size) {
  return saturateToInt32(static_cast<int64_t>(current) - refused / 100 * size);
}

}  // namespace

void moveCropRect(HostInput* in, HostOutput* out, ParamRecord** params, PointMapping mapping,
                  EventRecord* event) {
  DragFeedback feedback(in, out, params, event);
  EventInfo& info = event->info;

  IntPoint layerPoint{};
  FixedPoint current{};
  mapping(in, event, &info.mousePoint, &layerPoint, &current);

  FixedPoint anchor{anchorCoordinate(info.continuation[kSlotAnchorX]),
                    anchorCoordinate(info.continuation[kSlotAnchorY])};
  event->callbacks.windowToView(event->callbackRef, event->contextHandle, &anchor);
  event->callbacks.viewToLayer(event->callbackRef, event->contextHandle, in->currentTime,
                               in->timeScale, &anchor);

  // A layer without width or height has no percentages to move by: values and anchor stay.
  const bool hasArea = in->width != 0 && in->height != 0;
  int64_t dxRequested = 0;
  int64_t dyRequested = 0;
  if (hasArea) {
    dxRequested = requestedMovement(current.x, anchor.x, in->width);
    dyRequested = requestedMovement(current.y, anchor.y, in->height);
  }

  feedback.open();

  if (hasArea) {
    const CropValues oldValues = readCropValues(params);
    int64_t dx = dxRequested;
    int64_t dy = dyRequested;
    if (oldValues.left + dx < 0) dx = -static_cast<int64_t>(oldValues.left);
    if (oldValues.top + dy < 0) dy = -static_cast<int64_t>(oldValues.top);
    if (oldValues.right - dx < 0) dx = oldValues.right;
    if (oldValues.bottom - dy < 0) dy = oldValues.bottom;

    writeChangedParam(params, kCropParamLeft, saturateToInt32(oldValues.left + dx));
    writeChangedParam(params, kCropParamTop, saturateToInt32(oldValues.top + dy));
    writeChangedParam(params, kCropParamRight, saturateToInt32(oldValues.right - dx));
    writeChangedParam(params, kCropParamBottom, saturateToInt32(oldValues.bottom - dy));
    feedback.show(oldValues, readCropValues(params));

    FixedPoint nextAnchor{heldBackAnchor(current.x, dxRequested - dx, in->width),
                          heldBackAnchor(current.y, dyRequested - dy, in->height)};
    event->callbacks.layerToView(event->callbackRef, event->contextHandle, in->currentTime,
                                 in->timeScale, &nextAnchor);
    event->callbacks.viewToWindow(event->callbackRef, event->contextHandle, &nextAnchor);
    info.continuation[kSlotAnchorX] = nextAnchor.x;
    info.continuation[kSlotAnchorY] = nextAnchor.y;
  }

  feedback.close();
  info.continuation[kSlotDragCode] = DragMove;
  feedback.finishIfLast();
}

}  // namespace crop
