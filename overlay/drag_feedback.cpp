/*
 * Keeps the crop outline on screen in step with a drag, redrawing it from whatever values the
 * parameters hold at that moment. Within one drag event the order is open, show, close,
 * finishIfLast: close asks for another drag event, and finishIfLast withdraws that request on the
 * last one. A continuation slot tells later events that the opening draw is done.
 */
#include "drag_feedback.h"

#include "crop_params.h"
#include "drag_state.h"
#include "overlay_events.h"

namespace crop {

CropValues readCropValues(ParamRecord* const* params) {
  return CropValues{params[kCropParamLeft]->u.value, params[kCropParamTop]->u.value,
                    params[kCropParamRight]->u.value, params[kCropParamBottom]->u.value};
}

void writeChangedParam(ParamRecord** params, int32_t index, Fixed value) {
  params[index]->u.value = value;
  params[index]->changeFlags |= kParamChangeFlagChanged;
}

DragFeedback::DragFeedback(HostInput* in, HostOutput* out, ParamRecord** params, EventRecord* event)
    : in_(in),
      out_(out),
      params_(params),
      event_(event),
      drawingAllowed_((event->eventInFlags & kEventInFlagDontDraw) == 0) {}

void DragFeedback::open() {
  if (event_->info.continuation[kSlotFeedbackStarted] == 0 && drawingAllowed_) draw();
}

void DragFeedback::show(const CropValues& oldValues, const CropValues& newValues) {
  if (!drawingAllowed_) return;
  draw();
  // drawOverlay computes its rectangle from the parameters, so the old values go back in just long
  // enough to draw the old outline.
  store(oldValues);
  draw();
  store(newValues);
}

void DragFeedback::close() {
  event_->info.requestDrag = 1;
  event_->info.continuation[kSlotFeedbackStarted] = 1;
}

void DragFeedback::finishIfLast() {
  if (event_->info.isLastDrag == 0) return;
  event_->info.continuation[kSlotDragCode] = DragNone;
  event_->info.requestDrag = 0;
  if (drawingAllowed_) draw();
}

void DragFeedback::draw() { drawOverlay(in_, out_, params_, event_); }

void DragFeedback::store(const CropValues& values) {
  params_[kCropParamLeft]->u.value = values.left;
  params_[kCropParamTop]->u.value = values.top;
  params_[kCropParamRight]->u.value = values.right;
  params_[kCropParamBottom]->u.value = values.bottom;
}

}  // namespace crop
