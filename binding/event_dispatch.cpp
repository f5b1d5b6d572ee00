#include "event_dispatch.h"

#include "crop_params.h"
#include "overlay_events.h"

namespace crop {

int32_t dispatchEvent(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output,
                      EventRecord* event) {
  // Every handler reads the view record and the crop values; without them the event is refused
  // before anything is written.
  if (event == nullptr || event->contextHandle == nullptr || *event->contextHandle == nullptr ||
      params == nullptr) {
    return kResultOk;
  }
  for (int32_t i = kCropParamLeft; i <= kCropParamBottom; ++i) {
    if (params[i] == nullptr) return kResultOk;
  }
  // A click that arrives while the effect has asked for drag events is a drag; the host's record
  // says so from here on.
  if (event->eventType == kEventClick && event->info.requestDrag != 0) {
    event->eventType = kEventDrag;
  }
  switch (event->eventType) {
    case kEventClick:
      onOverlayClick(in, out, params, output, event);
      break;
    case kEventDrag:
      onOverlayDrag(in, out, params, output, event);
      break;
    case kEventDraw:
      if ((*event->contextHandle)->windowType == kWindowTypeComposition) {
        drawOverlay(in, out, params, event);
        event->eventOutFlags = kEventOutFlagHandled;
      }
      break;
    case kEventAdjustCursor:
      onOverlayCursor(in, params, event);
      break;
    default:
      break;
  }
  return kResultOk;
}

}  // namespace crop
