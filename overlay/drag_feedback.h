// The feedback that both drag operations follow on every drag event. With a host that toggles
// the pixels it draws, each outline is drawn an even number of times over a gesture, so between
// events exactly the current outline shows, and none after the last event.
#pragma once

#include "effect_host.h"

namespace crop {

// The four crop percentages as stored (Fixed).
struct CropValues {
  Fixed left;
  Fixed top;
  Fixed right;
  Fixed bottom;
};

CropValues readCropValues(ParamRecord* const* params);

// Writes a value the host is to take over: sets bit 0 of the parameter's change flags.
void writeChangedParam(ParamRecord** params, int32_t index, Fixed value);

class DragFeedback {
 public:
  DragFeedback(HostInput* in, HostOutput* out, ParamRecord** params, EventRecord* event);

  bool drawingAllowed() const { return drawingAllowed_; }

  // F1: the opening draw, on the first drag event of a gesture only, before anything changes.
  void open();
  // F3: draws the new outline and then the old one, leaving the new values in place. Change
  // flags are not touched.
  void show(const CropValues& oldValues, const CropValues& newValues);
  // F4: asks for further drag events.
  void close();
  // F5: on the last drag event ends the gesture with a closing draw.
  void finishIfLast();

 private:
  void draw();
  void store(const CropValues& values);

  HostInput* in_;
  HostOutput* out_;
  ParamRecord** params_;
  EventRecord* event_;
  bool drawingAllowed_;
};

}  // namespace crop
