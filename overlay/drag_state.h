// The state of a mouse gesture, carried by the host in the event's continuation slots from the
// click to every drag event of the gesture.
#pragma once

#include <cstdint>

#include "crop_geometry.h"

namespace crop {

// Slot 0: the drag code.
enum DragCode : intptr_t {
  DragNone = 0,
  DragMove = 1,
  // A handle's code is its index plus this.
  DragFirstHandle = 2,
  DragLastHandle = DragFirstHandle + kCropHandleCount - 1,
};

enum ContinuationSlot : int32_t {
  kSlotDragCode = 0,
  kSlotAnchorX = 1,  // a move's anchor in window coordinates as Fixed
  kSlotAnchorY = 2,
  kSlotFeedbackStarted = 3,  // 0 until the first drag event of the gesture has run
};

constexpr intptr_t dragCodeForHandle(CropHandle handle) {
  return DragFirstHandle + static_cast<intptr_t>(handle);
}

constexpr bool isHandleDragCode(intptr_t code) {
  return code >= DragFirstHandle && code <= DragLastHandle;
}

constexpr CropHandle handleForDragCode(intptr_t code) {
  return static_cast<CropHandle>(code - DragFirstHandle);
}

}  // namespace crop
