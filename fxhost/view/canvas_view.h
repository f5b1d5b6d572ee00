// The composition view as fxhost draws it: the view model's mapping and a drawing context over a
// software canvas. It registers the four drawing suites with the session and logs the effect's
// drawing and mapping calls into the session's call log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "composition_view.h"
#include "draw_suites.h"
#include "host_session.h"
#include "strict_host.h"
#include "view_model.h"

namespace fxhost {

class CanvasView : public CompositionView {
 public:
  // The session, view and drawing must outlive this.
  CanvasView(CheckedSession& session, ViewModel& view, DrawingContext& drawing);
  ~CanvasView() override;
  CanvasView(const CanvasView&) = delete;
  CanvasView& operator=(const CanvasView&) = delete;

  DrawingRef drawingRef() override { return drawing_.drawingRef(); }
  EventCallbacks mappingCallbacks() override { return ViewModel::callbacks(); }
  void* mappingRef() override { return view_.callbackRef(); }
  void eventBegins() override;
  size_t eventEnds() override;
  std::vector<uint8_t> picture() const override { return drawing_.canvas().bytes(); }

 private:
  CheckedSession& session_;
  ViewModel& view_;
  DrawingContext& drawing_;
  size_t strokesBefore_ = 0;
  size_t faultsBefore_ = 0;
};

}  // namespace fxhost
